/*
 * Keeps an INI file as its raw byte lines, so lines that are not set are written back unchanged,
 * together with the BOM and the line ending seen on loading. Each lookup decodes and parses the
 * lines afresh through sectionName and entry. setValue builds a new UTF-8 line and places it by
 * the positions find reports. toBytes joins the lines again, and save replaces the file through
 * QSaveFile.
 */
#include "app/IniFile.h"
#include "platform/Error.h"
#include "store/Cp1251.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace nirt {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// One invalid UTF-8 sequence anywhere in the line makes the entire line be read as Windows-1251.
QString decode(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return store::fromCp1251(bytes);
    return text;
}

// "[Name]" -> Name; nullopt for any other line.
std::optional<QString> sectionName(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    // The first ']' ends the name, so "[A]x" gives "A" and "[A" is not a section line.
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

struct Entry {
    QString key;
    QString value;
};

std::optional<Entry> entry(const QString& line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
        return std::nullopt;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return std::nullopt;
    QString value = t.mid(eq + 1).trimmed();
    // Windows drops one pair of enclosing quotes.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return Entry{t.left(eq).trimmed(), value};
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Quotes a value that would otherwise lose its outer blanks or quotes on reading.
QString quoted(const QString& value)
{
    if (value.isEmpty())
        return value;
    const QChar f = value.front();
    const QChar b = value.back();
    const bool blanks = f.isSpace() || b.isSpace();
    // Example: "a" with its quotes would be read back as a, so it is written as ""a"" and entry
    // strips only the outer pair.
    const bool quotes = value.size() >= 2 && (f == QLatin1Char('"') || f == QLatin1Char('\'')) && b == f;
    return blanks || quotes ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

} // namespace

IniFile IniFile::load(const QString& path)
{
    IniFile ini;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ini;
    QByteArray data = f.readAll();
    if (data.startsWith(kBom)) {
        ini.bom_ = true;
        data.remove(0, kBom.size());
    }
    if (data.isEmpty())
        return ini;
    // LF is kept only when the file has no CRLF at all, so mixed files and files without line
    // breaks are written back with CRLF.
    if (!data.contains("\r\n") && data.contains('\n'))
        ini.eol_ = "\n";
    // Example: "a\r\nb\r\n" splits into "a\r", "b\r" and an empty piece, and the empty piece is
    // dropped. A last line without a terminator is kept and gains one in toBytes.
    ini.lines_ = data.split('\n');
    if (ini.lines_.last().isEmpty())
        ini.lines_.removeLast(); // the terminator of the last line
    for (auto& line : ini.lines_)
        if (line.endsWith('\r'))
            line.chop(1);
    return ini;
}

IniFile::Found IniFile::find(const QString& section, const QString& key) const
{
    Found found;
    bool inside = false;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const QString line = decode(lines_[i]);
        if (const auto name = sectionName(line)) {
            // The next header ends the search, so a repeated section of the same name later in the
            // file is never searched.
            if (inside)
                break;
            inside = sameName(*name, section);
            if (inside) {
                found.sectionLine = i;
                // Starting at the header puts a key for an empty section straight after it;
                // comment lines also move lastEntry.
                found.lastEntry = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!line.trimmed().isEmpty())
            found.lastEntry = i;
        if (found.keyLine < 0) {
            if (const auto e = entry(line); e && sameName(e->key, key))
                found.keyLine = i;
        }
    }
    return found;
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const
{
    const Found found = find(section, key);
    if (found.keyLine < 0)
        return std::nullopt;
    return entry(decode(lines_[found.keyLine]))->value;
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value)
{
    // A line break would split the written line in two on the next load.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        throw Error(QStringLiteral("Значение параметра %1 не может содержать перевод строки.").arg(key));
    const QByteArray line = (key + QLatin1Char('=') + quoted(value)).toUtf8();
    const Found found = find(section, key);
    if (found.keyLine >= 0) {
        lines_[found.keyLine] = line;
    } else if (found.sectionLine >= 0) {
        // The key goes after the section's last non-blank line, so it stays ahead of any blank
        // lines before the next section.
        lines_.insert(found.lastEntry + 1, line);
    } else {
        // A separating blank line is added unless the file is empty or already ends with a blank
        // line.
        if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty())
            lines_.append(QByteArray());
        lines_.append((QLatin1Char('[') + section + QLatin1Char(']')).toUtf8());
        lines_.append(line);
    }
}

QByteArray IniFile::toBytes() const
{
    QByteArray out;
    if (bom_)
        out += kBom;
    for (const auto& line : lines_)
        out += line + eol_;
    return out;
}

void IniFile::save(const QString& path) const
{
    QSaveFile f(path);
    // A folder the user may not write to can still hold a writable file.
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly) || f.write(toBytes()) < 0 || !f.commit())
        throw Error(QStringLiteral("Не удается записать файл %1!").arg(path));
}

} // namespace nirt
