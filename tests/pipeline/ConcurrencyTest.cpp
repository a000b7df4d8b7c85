// The outside component acts on a document while a signing or a release is between reading it
// and writing it: the program stores all of its change or nothing, never writes over what the
// outside component did, and reports what happened.
#include "OutsideComponent.h"
#include "SigningFixture.h"
#include "WindowOutcome.h"
#include "pipeline/DocumentSigning.h"
#include "pipeline/OrgSigning.h"
#include "pipeline/PersonalSigning.h"
#include "store/Query.h"

#include <QTimer>

using namespace nirt::test;

namespace {

const QStringList kSlot = {QStringLiteral("label=main"), QStringLiteral("pin=12345678")};

// Where the outside component acts.
enum class Point {
    PinPrompt,   // the signer asks for the PIN: the document is read, nothing is written yet
    BeforeStore, // the signature is made and the row held, the request about to be stored
};

// The request in EMD.XML afterwards.
enum class Xml { AsBefore, Rewritten, Completed }; // Rewritten: by the outside component
// The signer's SIGNS row afterwards.
enum class Sig { None, Ours, Elsewhere }; // Elsewhere: the outside component's bytes

struct Case {
    Point point;
    Move move;
    Outcome outcome;
    bool outsideRefused; // the outside component's move failed at once: the program held the row
    // the document afterwards
    bool exists;
    bool sent;    // TS_SEND set by the outside component
    bool stamped; // TS_PERS_SIGN or TS_MO_SIGN newly set by this action
    Sig sig;
    Xml xml;
    bool theirText;
};

std::string label(int row, const Case& c)
{
    return "row " + std::to_string(row) + (c.point == Point::PinPrompt ? " at the PIN prompt" : " before the store");
}

// Employees and the chief sign with a token certificate, so that the PIN prompt stands between
// the program's reading of the document and its writing.
class ConcurrencyTest : public SigningFixture {
protected:
    TokenFolder token;
    const TokenCert& cert = tokenCert(1);
    OutsideComponent outside{db};
    WindowOutcome window{ui};
    bool refused = false;

    ConcurrencyTest() { token.addSlot(QStringLiteral("a"), kSlot, {&cert}); }
    ~ConcurrencyTest() override { ui.whileShown = {}; }

    void loginWithToken(const QString& user)
    {
        loginAs(user);
        pSERT = cert.serialText.toLatin1(); // the PIN is asked at the next signature
        ui.inputs.push_back(QStringLiteral("12345678"));
    }

    // The move, at the case's point; the statements are the run's, so the hook reaches them.
    void arm(const Case& c, const QString& id, SigningStatements& st)
    {
        refused = false;
        const auto act = [this, move = c.move, id] { refused = !outside.act(move, id, QStringLiteral("U1")); };
        ui.whileShown = {};
        st.beforeStore = {};
        if (c.point == Point::PinPrompt)
            ui.whileShown = [act](const nirt::ScriptedUi::Shown& s) {
                if (s.kind == QLatin1String("input"))
                    act();
            };
        else
            st.beforeStore = act;
    }

    QByteArray bytes(const char* sql, const QString& id)
    {
        nirt::store::Query q(db.dm().Transaction);
        q.setSql(QString::fromLatin1(sql));
        q.open({id});
        return q.isEmpty() || q.field(0, 0).isNull() ? QByteArray() : q.field(0, 0).asBytes();
    }

    // The rows of the document after the case, the outside component's lock already ended.
    void expectState(int row, const Case& c, const QString& id, const char* stampColumn, const QString& stampBefore,
                     const QByteArray& xmlBefore, int signaturesWhenCompleted)
    {
        const std::string at = label(row, c);
        ASSERT_EQ(!column(id, "ID").isEmpty(), c.exists) << at;
        if (!c.exists) {
            EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from SIGNS where EMDID=?"), {id}), QStringLiteral("0")) << at;
            return;
        }
        EXPECT_EQ(!column(id, "TS_SEND").isEmpty(), c.sent) << at;
        EXPECT_EQ(column(id, stampColumn) != stampBefore, c.stamped) << at;
        const QByteArray text = bytes("select TEXT from EMD where ID=?", id);
        EXPECT_EQ(text, c.theirText ? kTheirText : documentText(id)) << at;
        const QByteArray sig = bytes("select TEXT from SIGNS where EMDID=? and SIGNER_ID='U1'", id);
        switch (c.sig) {
        case Sig::None: EXPECT_FALSE(isSigned(id, QStringLiteral("U1"))) << at; EXPECT_TRUE(sig.isEmpty()) << at; break;
        case Sig::Elsewhere: EXPECT_EQ(sig, kTheirSignature) << at; break;
        case Sig::Ours: EXPECT_TRUE(opensslVerifies(sig, text)) << at; break;
        }
        switch (c.xml) {
        case Xml::AsBefore: EXPECT_EQ(storedXml(id), xmlBefore) << at; break;
        case Xml::Rewritten: EXPECT_EQ(storedXml(id), kTheirXml) << at; break;
        case Xml::Completed: EXPECT_EQ(verifyRequest(storedXml(id), text), signaturesWhenCompleted) << at; break;
        }
    }
};

} // namespace

TEST_F(ConcurrencyTest, PersonalSigningWhileTheOutsideComponentActs)
{
    using enum Move;
    using enum Point;
    using enum Outcome;
    using enum Sig;
    using enum Xml;
    // The employee IVANOVA ("U1") puts the document's last signature, which completes the request.
    const Case cases[] = {
        // point, move, outcome, outside refused, | exists, sent, stamped, signature, XML, their text
        {PinPrompt, Sends, Changed, false, true, true, false, None, AsBefore, false},
        {PinPrompt, Deletes, Changed, false, false, false, false, None, AsBefore, false},
        {PinPrompt, Locks, LockConflict, false, true, false, false, None, AsBefore, false},
        {PinPrompt, ChangesText, Changed, false, true, false, false, None, AsBefore, true},
        {PinPrompt, ChangesXml, Changed, false, true, false, false, None, Rewritten, false},
        {PinPrompt, SignsElsewhere, Changed, false, true, false, false, Elsewhere, AsBefore, false},
        {PinPrompt, LocksSignerRow, LockConflict, false, true, false, false, None, AsBefore, false},
        {PinPrompt, ChangesDescription, Done, false, true, false, true, Ours, Completed, false},
        {PinPrompt, LocksBriefly, Done, false, true, false, true, Ours, Completed, false},
        // Just before the write, with the row read and not locked: what the outside component
        // does there stands, ours is written only where it changed neither text nor request.
        {BeforeStore, Sends, Changed, false, true, true, false, None, AsBefore, false},
        {BeforeStore, Deletes, Changed, false, false, false, false, None, AsBefore, false},
        {BeforeStore, Locks, LockConflict, false, true, false, false, None, AsBefore, false},
        {BeforeStore, ChangesXml, Changed, false, true, false, false, None, Rewritten, false},
        {BeforeStore, ChangesDescription, Done, false, true, false, true, Ours, Completed, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("P%1").arg(++row);
        addDocument(id, {QStringLiteral("U1")});
        const QByteArray xmlBefore = storedXml(id);
        loginWithToken(QStringLiteral("IVANOVA"));
        SigningStatements st;
        arm(c, id, st);
        ListOf list;
        list.ids = {id};
        list.current = id;
        // While another signer's moment passes, the window goes on painting.
        int ticks = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start();
        window.run([&] {
            if (c.point == PinPrompt)
                SignCurrentDocument(list); // as the button does
            else
                SignRecord(id, st);
        });
        tick.stop();
        if (c.move == LocksBriefly) {
            EXPECT_GE(ticks, 5) << label(row, c);
        }
        outside.release();
        window.expect(c.outcome, label(row, c));
        EXPECT_EQ(refused, c.outsideRefused) << label(row, c);
        expectState(row, c, id, "TS_PERS_SIGN", QString(), xmlBefore, 1);
    }
}

TEST_F(ConcurrencyTest, ASignatureThatDoesNotCompleteTheRequestIsNotStoredForAChangedText)
{
    const QString id = QStringLiteral("TWO");
    addDocument(id, {QStringLiteral("U1"), QStringLiteral("U2")});
    const QByteArray xmlBefore = storedXml(id);
    loginWithToken(QStringLiteral("IVANOVA"));
    const Case c{Point::PinPrompt, Move::ChangesText, Outcome::Changed, false, true, false, false, Sig::None, Xml::AsBefore, true};
    SigningStatements st;
    arm(c, id, st);
    ListOf list;
    list.ids = {id};
    list.current = id;
    window.run([&] { SignCurrentDocument(list); });
    window.expect(c.outcome, label(0, c));
    expectState(0, c, id, "TS_PERS_SIGN", QString(), xmlBefore, 0);
    EXPECT_FALSE(isSigned(id, QStringLiteral("U2")));
}

TEST_F(ConcurrencyTest, ReleaseWhileTheOutsideComponentActs)
{
    using enum Move;
    using enum Point;
    using enum Outcome;
    using enum Sig;
    using enum Xml;
    struct ReleaseCase {
        Case c;
        bool releasedBefore; // a release again before transmission
        bool run = false;    // "Отправить все" over this document alone
    };
    // The chief GLAVVRACH releases a document whose personal signatures are complete.
    const ReleaseCase cases[] = {
        // point, move, outcome, outside refused, | exists, sent, stamped, signature, XML, their text
        {{PinPrompt, Sends, Changed, false, true, true, false, None, AsBefore, false}, false},
        {{PinPrompt, Sends, Changed, false, true, true, false, None, AsBefore, false}, true},
        {{PinPrompt, Deletes, Changed, false, false, false, false, None, AsBefore, false}, false},
        {{PinPrompt, Locks, LockConflictText, false, true, false, false, None, AsBefore, false}, false},
        {{PinPrompt, ChangesText, Changed, false, true, false, false, None, AsBefore, true}, false},
        {{PinPrompt, ChangesXml, Changed, false, true, false, false, None, Rewritten, false}, true},
        {{PinPrompt, CountsAnAttempt, Done, false, true, false, true, None, Completed, false}, true},
        {{PinPrompt, LocksBriefly, Done, false, true, false, true, None, Completed, false}, false},
        // Just before the write, the row not locked: the outside component's move stands.
        {{BeforeStore, Sends, Changed, false, true, true, false, None, AsBefore, false}, false},
        {{BeforeStore, Deletes, Changed, false, false, false, false, None, AsBefore, false}, false},
        {{BeforeStore, Locks, LockConflictText, false, true, false, false, None, AsBefore, false}, true},
        {{BeforeStore, ChangesDescription, Done, false, true, false, true, None, Completed, false}, false},
        // Another organisation signer released it: what a run wanted, so it goes on; a single
        // release is told, as for any change.
        {{PinPrompt, ReleasesElsewhere, Changed, false, true, false, true, None, Rewritten, false}, true},
        {{PinPrompt, ReleasesElsewhere, Done, false, true, false, true, None, Rewritten, false}, false, true},
        {{PinPrompt, ChangesXml, Changed, false, true, false, false, None, Rewritten, false}, false, true},
    };
    int row = 0;
    for (const ReleaseCase& rc : cases) {
        const Case& c = rc.c;
        const QString id = QStringLiteral("R%1").arg(++row);
        addDocument(id, {});
        loginWithToken(QStringLiteral("GLAVVRACH"));
        if (rc.releasedBefore) {
            ASSERT_EQ(SendToNIRT(id), QString());
            ui.inputs.push_back(QStringLiteral("12345678"));
            pSERT_Password.clear();
        }
        const QString stampBefore = column(id, "cast(TS_MO_SIGN as varchar(30))");
        const QByteArray xmlBefore = storedXml(id);
        SigningStatements st;
        arm(c, id, st);
        // A single release asks for the PIN between reading the document and storing the
        // request (a run asks before its first document, so nothing can happen there).
        ListOf list;
        list.ids = {id};
        window.run([&] {
            if (rc.run) {
                CountingProgress progress;
                ReleaseAllListed(list, progress);
            } else if (const QString failure = SendToNIRT(id, st); !failure.isEmpty()) {
                throw nirt::Error(failure);
            }
        });
        outside.release();
        window.expect(c.outcome, label(row, c));
        if (rc.run && c.outcome == Done) {
            EXPECT_EQ(list.confirmed,
                      QStringList{QStringLiteral("Отправлено документов: 0, уже отправлено другим пользователем: 1")})
                << label(row, c);
        }
        EXPECT_EQ(refused, c.outsideRefused) << label(row, c);
        expectState(row, c, id, "cast(TS_MO_SIGN as varchar(30))", stampBefore, xmlBefore, 1);
    }
}
