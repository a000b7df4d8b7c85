#pragma once
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace nirt::test {

// A temporary folder of its own for the export files of one test, standing in for the
// session's runtime folder (the temporary folder too, for the way without one).
class ExportFolder {
public:
    ExportFolder() : oldTmp_(qgetenv("TMPDIR")), oldRuntime_(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("TMPDIR", dir_.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    }
    ~ExportFolder()
    {
        qputenv("TMPDIR", oldTmp_);
        qputenv("XDG_RUNTIME_DIR", oldRuntime_);
    }
    QString temp() const { return dir_.path(); }
    QString nirt() const { return dir_.path() + QStringLiteral("/NIRT/"); }

private:
    QTemporaryDir dir_;
    QByteArray oldTmp_;
    QByteArray oldRuntime_;
};

// Runs a Python snippet with the system's interpreter (which has xlrd and openpyxl) and
// returns what it prints as JSON.
inline QJsonDocument python(const QString& script, const QStringList& args = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

} // namespace nirt::test
