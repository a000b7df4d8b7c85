#pragma once
#include "platform/CertStore.h"

#include <QStringList>
#include <QTextStream>

namespace nirt::certstore {

// Runs one command of the program (its arguments without the program name) on the
// store; what it reports goes to out, failures to err. Returns the exit code.
int run(const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace nirt::certstore
