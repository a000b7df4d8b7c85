/*
 * Runs one workstation process. runWorkstation prepares the configuration, registry identity,
 * crypto engine and data module, then logs the user in. Workstation::run then loops until the
 * deadline, sleeping 0.5 to 2 seconds between steps and choosing a random step according to the
 * user's role. Every step goes through act, which times the action, classifies any failure through
 * outcomeOf, and appends one tab-separated line for Report. FolderList stands in for the main
 * window's list: it rebuilds the statement for the chosen folder, reopens it, and is what the
 * signing and releasing calls work on. All queries share the process-wide DM.
 */
#include "Workstation.h"

#include "Outcome.h"
#include "RegistryKeys.h"
#include "app/Config.h"
#include "app/DM.h"
#include "app/Session.h"
#include "desk/DocumentActions.h"
#include "desk/DocumentListQuery.h"
#include "pipeline/ConnectionLoss.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "platform/GostEngine.h"
#include "platform/ScriptedUi.h"
#include "store/DbError.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

namespace load {

namespace {

using nirt::desk::DocumentActions;
using nirt::desk::DocumentListQuery;
using nirt::desk::ListFilter;
using nirt::desk::Viewer;

using nirt::desk::Folder;

// The main window's document list: the statement its folder list builds, every row fetched.
class FolderList final : public DocumentListView {
public:
    // DM must already be set when a FolderList is made. runWorkstation creates the data module
    // before the Workstation that holds this list.
    FolderList() : q_(DM->Transaction) {}

    Folder folder() const { return folder_; }
    // Choosing a folder, as cbFolderClick does (default date filter: the last week).
    void choose(Folder folder)
    {
        folder_ = folder;
        // The date filter starts seven days before today and leaves the other two filter fields
        // empty.
        query_.build(folder, Viewer::fromSession(), ListFilter{QDate::currentDate().addDays(-7), {}, {}});
        reopenAt({});
    }
    QString currentId() const override { return current_; }
    QStringList listedIds() const override
    {
        QStringList ids;
        const int column = q_.fieldIndex(QStringLiteral("ID"));
        // An inactive query yields an empty list rather than an error.
        for (int row = 0; q_.active() && row < q_.recordCount(); ++row)
            ids.append(q_.field(row, column).asString());
        return ids;
    }
    void reopenAt(const QString& id) override
    {
        q_.close();
        q_.setSql(query_.sql());
        q_.open(query_.params());
        const QStringList ids = listedIds();
        // Keeps the given id when it is still listed. Otherwise it falls back to the first row, or
        // to an empty string when nothing is listed.
        current_ = ids.contains(id) ? id : ids.value(0);
    }
    bool empty() const { return !q_.active() || q_.isEmpty(); }
    // The user clicks a row.
    void select(const QString& id) { current_ = id; }
    // Listed documents not sent yet whose sending has been tried: those whose attempts a user resets.
    QStringList triedUnsent() const
    {
        QStringList ids;
        const int id = q_.fieldIndex(QStringLiteral("ID")), sent = q_.fieldIndex(QStringLiteral("TS_SEND")),
                  tries = q_.fieldIndex(QStringLiteral("TRY_COUNT"));
        // Rows already sent, or with a null or zero TRY_COUNT, are left out.
        for (int row = 0; q_.active() && row < q_.recordCount(); ++row)
            if (q_.field(row, sent).isNull() && !q_.field(row, tries).isNull() && q_.field(row, tries).asInt() > 0)
                ids.append(q_.field(row, id).asString());
        return ids;
    }

private:
    nirt::store::Query q_;
    DocumentListQuery query_;
    Folder folder_ = Folder::ToSign;
    QString current_;
};

// Answers yes to every progress question, so batch actions always run to the end.
struct GoOn final : RunProgress {
    bool proceed(int, int) override { return true; }
};

// The session as the login leaves it for this user.
void logIn(const QString& login)
{
    // Fills the session globals from the user's S_USER row and throws nirt::Error when no row
    // exists. The final commit ends the reads on the shared transaction.
    auto& q = DM->qWork;
    q.close();
    q.setSql(QStringLiteral("SELECT ORGANIZATION_ID, LOCALID, LOCALADMIN, SIGN_ORGANIZATION, SIGNER, "
                            "cast(SERT as blob) SERT FROM S_USER WHERE NAME=?"));
    q.open({login});
    if (q.isEmpty())
        throw nirt::Error(QStringLiteral("no user ") + login);
    pORGANIZATION_ID = q.field(QStringLiteral("ORGANIZATION_ID")).asString();
    pUser = login;
    pSIGNER_ID = q.field(QStringLiteral("LOCALID")).asString();
    pLocalAdmin = q.field(QStringLiteral("LOCALADMIN")).asString();
    pSIGN_ORGANIZATION = q.field(QStringLiteral("SIGN_ORGANIZATION")).asString();
    pSIGNER = q.field(QStringLiteral("SIGNER")).asString();
    pSERT = q.field(QStringLiteral("SERT")).asBytes();
    q.close();
    q.setSql(QStringLiteral("SELECT FVALUE FROM SPARAMS WHERE FIDENT='PELMARAdress'"));
    q.open();
    // A missing PELMARAdress parameter leaves the address empty.
    pPELMARAdress = q.isEmpty() ? QString() : q.field(QStringLiteral("FVALUE")).asString();
    q.close();
    DM->commit();
}

class Workstation {
public:
    Workstation(const WorkstationOptions& o, QFile& out) : o_(o), out_(out), random_(o.seed) {}

    void run()
    {
        // The role comes from the flag logIn loaded. Chiefs start in Signed and employees start in
        // ToSign.
        const bool chief = nirt::isFlag(pSIGN_ORGANIZATION);
        list_.choose(chief ? Folder::Signed : Folder::ToSign);
        while (QDateTime::currentMSecsSinceEpoch() < o_.untilMs) {
            QThread::msleep(static_cast<unsigned long>(std::uniform_int_distribution<int>(500, 2000)(random_)));
            // The deadline is checked again after the sleep, so no action starts past the end. An
            // action started before the deadline may still finish after it.
            if (QDateTime::currentMSecsSinceEpoch() >= o_.untilMs)
                break;
            chief ? chiefStep() : employeeStep();
        }
    }

private:
    double roll() { return std::uniform_real_distribution<double>(0, 1)(random_); }

    void act(const char* name, const std::function<void()>& action)
    {
        // The token PIN is asked at the first token signature of the run and then remembered.
        if (ui_.inputs.empty())
            ui_.inputs.push_back(QStringLiteral("12345678"));
        Outcome outcome;
        QElapsedTimer t;
        t.start();
        try {
            action();
        } catch (const nirt::store::DbError& e) {
            // Only a lost connection escapes act, which ends run and then the process. Every other
            // error becomes a logged line.
            if (nirt::isConnectionLost(e, DM->Database))
                throw;
            outcome = outcomeOf(std::current_exception());
        } catch (...) {
            outcome = outcomeOf(std::current_exception());
        }
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        QString text = outcome.text;
        // Tabs and line breaks are replaced so each action stays one line of four fields for
        // Report::read.
        text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
        out_.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                       .arg(QString::fromUtf8(name), QString::number(ms, 'f', 2), QString::fromLatin1(seenName(outcome.seen)), text)
                       .toUtf8());
        // Flushing after each line keeps earlier actions in the file if the process dies.
        out_.flush();
    }

    void choose(Folder folder)
    {
        // Changing folders is timed and logged as an action of its own.
        act("Выбор папки", [&] { list_.choose(folder); });
    }

    // The first listed document with the user's signature still missing, as the signers panel shows.
    QString waitingForMe()
    {
        // Reads the user's unsigned SIGNS rows, commits, and returns the first listed document
        // among them. It returns an empty string when none is listed.
        auto& q = DM->qWork;
        q.close();
        q.setSql(QStringLiteral("SELECT EMDID FROM SIGNS WHERE SIGNER_ID=? and TS_SIGN is null"));
        q.open({pSIGNER_ID});
        QSet<QString> waiting;
        for (q.first(); !q.eof(); q.next())
            waiting.insert(q.field(QStringLiteral("EMDID")).asString());
        q.close();
        DM->commit();
        for (const QString& id : list_.listedIds())
            if (waiting.contains(id))
                return id;
        return {};
    }

    // Employees sign most of the time; now and then they look at another folder or clear errors.
    void employeeStep()
    {
        // r below 0.10 opens one of four other folders, each equally likely. Otherwise a list
        // outside ToSign and Countersign only goes back to ToSign. Below 0.35, or on an empty
        // list, the step refreshes. Below 0.45 it signs one document, below 0.97 it signs all, and
        // above that it clears errors. For example, r = 0.40 on a non-empty ToSign list signs one
        // document.
        const double r = roll();
        if (r < 0.10) {
            const Folder others[] = {Folder::SentForCountersign, Folder::Sent, Folder::Registered, Folder::SentWithError};
            choose(others[std::uniform_int_distribution<int>(0, 3)(random_)]);
            return;
        }
        if (list_.folder() != Folder::ToSign && list_.folder() != Folder::Countersign) {
            choose(Folder::ToSign);
            return;
        }
        if (r < 0.35 || list_.empty()) {
            act("Обновить", [&] { list_.reopenAt(list_.currentId()); });
        } else if (r < 0.45) {
            // The user picks a document whose signers panel shows him still to sign.
            const QString id = waitingForMe();
            // When nothing waits for this user, the step records no action.
            if (id.isEmpty())
                return;
            list_.select(id);
            act("Подписать", [&] { SignCurrentDocument(list_); });
        } else if (r < 0.97) {
            act("Подписать все", [&] {
                GoOn progress;
                SignAllListed(list_, progress);
            });
        } else {
            act("Очистить ошибки", [&] {
                DocumentActions::clearErrors(Viewer::fromSession());
                list_.reopenAt({});
            });
        }
    }

    // Those who sign for the organisation release what is complete, watch the sent and failed
    // folders, clear errors and reset attempts.
    void chiefStep()
    {
        // Below 0.25 the step refreshes. Below 0.60 it releases everything in Signed, first
        // switching there if needed. Below 0.70 it opens SentWithError, below 0.75 Registered, and
        // below 0.88 it clears errors. Above that it resets attempts in Sent.
        const double r = roll();
        if (r < 0.25) {
            act("Обновить", [&] { list_.reopenAt(list_.currentId()); });
        } else if (r < 0.60) {
            if (list_.folder() != Folder::Signed || list_.empty()) {
                choose(Folder::Signed);
                return;
            }
            act("Отправить все", [&] {
                GoOn progress;
                ReleaseAllListed(list_, progress);
            });
        } else if (r < 0.75) {
            choose(r < 0.70 ? Folder::SentWithError : Folder::Registered);
        } else if (r < 0.88) {
            act("Очистить ошибки", [&] {
                DocumentActions::clearErrors(Viewer::fromSession());
                list_.reopenAt({});
            });
        } else {
            const QStringList ids = list_.triedUnsent();
            if (list_.folder() != Folder::Sent || ids.isEmpty()) {
                choose(Folder::Sent);
                return;
            }
            // ids is non-empty here, so the range 0 to size-1 is valid.
            const QString id = ids[std::uniform_int_distribution<int>(0, static_cast<int>(ids.size()) - 1)(random_)];
            act("Сброс попыток", [&] {
                DocumentActions::resetTryCount(id);
                list_.reopenAt({});
            });
        }
    }

    const WorkstationOptions& o_;
    QFile& out_;
    std::mt19937 random_;
    nirt::ScriptedUi ui_;
    FolderList list_;
};

} // namespace

int runWorkstation(const WorkstationOptions& o)
{
    // Append mode adds to whatever the file already holds.
    QFile out(o.out);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        throw nirt::Error(QStringLiteral("cannot write ") + o.out);
    // Nothing of the program's own files beside the benchmark: no configuration, no error log.
    QTemporaryDir scratch;
    // The configuration path points into a temporary directory that is removed when runWorkstation
    // returns.
    nirt::setExecutablePathForConfig(scratch.filePath(QStringLiteral("NIRT")));
    nirt::test::writeRegistryKeys(); // the site's registry identity, without which nothing is completed
    nirt::loadGostEngine();
    TDM dm;
    dm.Database.setDatabaseName(o.database);
    dm.Database.setUserName(o.user);
    dm.Database.setPassword(o.password);
    // The transaction is started before logIn because every query here runs on it.
    dm.Transaction.start();
    logIn(o.login);
    Workstation ws(o, out);
    try {
        ws.run();
    } catch (const nirt::store::DbError& e) {
        std::fprintf(stderr, "%s: connection lost: %s\n", qPrintable(o.login), qPrintable(e.message()));
        std::fflush(nullptr);
        // _Exit skips destructors, and with them the data module's teardown on the dead
        // connection. It also does not flush streams, hence the fflush just before.
        std::_Exit(3); // a dead connection is not touched again
    }
    // Reached only when the run ends at its deadline.
    dm.Transaction.commit();
    return 0;
}

} // namespace load
