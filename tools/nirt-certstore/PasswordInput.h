#pragma once
#include <QString>
#include <QTextStream>
#include <optional>

namespace nirt::certstore {

// A password from the standard input: at a terminal asked with the prompt on `err` and not
// echoed, otherwise its first line. nullopt when the input ends before anything is read.
std::optional<QString> readPassword(const QString& prompt, QTextStream& err);

} // namespace nirt::certstore
