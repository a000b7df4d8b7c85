#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace nirt {

// A plain Windows INI file ("[Section]" lines, then "Key=Value" lines), read and rewritten
// line by line so that comments, unknown keys and other sections survive a rewrite.
// Section and key names are compared without regard to case, as Windows does; the first
// of duplicated keys wins. Text is UTF-8; a line that is not valid UTF-8 is read as
// Windows-1251 (a file copied from a Windows installation).
class IniFile {
public:
    // A missing or unreadable file reads as empty; bytes that are not INI are ignored.
    static IniFile load(const QString& path);

    std::optional<QString> value(const QString& section, const QString& key) const;
    // Replaces the first such key, or adds it at the end of its section (the section at the end of the file).
    void setValue(const QString& section, const QString& key, const QString& value);
    // Raises nirt::Error when the file cannot be written.
    void save(const QString& path) const;

    QByteArray toBytes() const;

private:
    struct Found {
        qsizetype sectionLine = -1; // -1: no such section
        qsizetype keyLine = -1;     // -1: no such key in it
        qsizetype lastEntry = -1;   // last non-blank line of the section
    };
    Found find(const QString& section, const QString& key) const;

    QList<QByteArray> lines_;
    QByteArray eol_ = "\r\n";
    bool bom_ = false;
};

} // namespace nirt
