/*
 * Entry point of nirt-accounts: runs the commands without the program name, asking secrets through
 * readPassword with prompts on stderr, then flushes both streams.
 */
#include "AccountsCommands.h"
#include "PasswordInput.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = nirt::accounts::run(app.arguments().mid(1), out, err, [&err](const QString& prompt) {
        return nirt::certstore::readPassword(prompt, err);
    });
    out.flush();
    err.flush();
    return code;
}
