#pragma once
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace nirt::test {

// A temporary folder of its own for the export files of one test.
class ExportFolder {
public:
    ExportFolder() : old_(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", dir_.path().toLocal8Bit());
    }
    ~ExportFolder() { qputenv("TMPDIR", old_); }
    QString temp() const { return dir_.path(); }
    QString nirt() const { return dir_.path() + QStringLiteral("/NIRT/"); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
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
