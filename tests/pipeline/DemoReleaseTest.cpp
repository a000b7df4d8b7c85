// The demo database: the chief releases every document the employees have signed, and the
// released requests carry signatures that verify against the document texts.
#include "SigningFixture.h"
#include "app/DM.h"
#include "pipeline/OrgSigning.h"
#include "store/Query.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace nirt::test;

// Builds a demo database with the external tool, signs in as GLAVVRACH from that user's S_USER
// row, and releases every ready document in one run. It then checks that each released request
// verifies with one signature more than the document's SIGNS rows.
TEST(DemoRelease, GlavvrachReleasesWhatIvanovaAndPetrovSigned)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("demo.fdb"));
    const QString certstore = dir.filePath(QStringLiteral("certstore"));
    const QString tokens = dir.filePath(QStringLiteral("tokens"));
    // Set before the builder starts, so systemEnvironment passes the same lock directory to the
    // builder as to this process.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.filePath(QStringLiteral("lock"))));
    QProcess builder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIRT_SETTINGS_DIR"), dir.filePath(QStringLiteral("settings")));
    builder.setProcessEnvironment(env);
    builder.start(QStringLiteral(NIRT_BINARY_DIR "/tools/demo-db/nirt-demo-db"),
                  {QStringLiteral("--database"), database, QStringLiteral("--schema"),
                   QStringLiteral(NIRT_SOURCE_DIR "/db/schema.sql"), QStringLiteral("--config"),
                   dir.filePath(QStringLiteral("NIRT.ini")), QStringLiteral("--certstore"), certstore,
                   QStringLiteral("--tokens"), tokens});
    // The build may take up to 300000 ms, five minutes, before the test gives up.
    ASSERT_TRUE(builder.waitForFinished(300000)) << builder.errorString().toStdString();
    ASSERT_EQ(builder.exitCode(), 0) << builder.readAllStandardError().toStdString();

    TDM dm;
    // The global module points at this local one and is reset to null at the end, since dm goes
    // out of scope.
    DM = &dm;
    dm.Database.setDatabaseName(database);
    dm.Database.setUserName(QStringLiteral("ADMIN"));
    dm.Database.setPassword(QStringLiteral("admin123"));
    dm.Database.open();
    dm.Transaction.start();
    // These are set only after the build, so signing finds the certificate store and token files
    // the builder wrote.
    qputenv("NIRT_CERTSTORE_DIR", QFile::encodeName(certstore));
    qputenv("NIRT_TOKEN_DIR", QFile::encodeName(tokens));
    {
        nirt::store::Query q(dm.Transaction);
        q.setSql(QStringLiteral("select LOCALID, ORGANIZATION_ID, cast(SERT as blob) SERT from S_USER where NAME='GLAVVRACH'"));
        q.open();
        ASSERT_FALSE(q.isEmpty());
        pSIGNER_ID = q.field(QStringLiteral("LOCALID")).asString();
        pORGANIZATION_ID = q.field(QStringLiteral("ORGANIZATION_ID")).asString();
        pSERT = q.field(QStringLiteral("SERT")).asBytes();
        pSIGN_ORGANIZATION = QStringLiteral("+");

        // Ready for release: every personal signature there, not released, not sent.
        q.setSql(QStringLiteral("select ID from EMD where TS_MO_SIGN is null and TS_SEND is null and ORGANIZATION=? "
                                "and not exists (select * from SIGNS where EMDID=EMD.ID and TS_SIGN is null) "
                                "and exists (select * from SIGNS where EMDID=EMD.ID) order by ID"));
        q.open({pORGANIZATION_ID});
        ListOf list;
        for (q.first(); !q.eof(); q.next())
            list.ids.append(q.field(QStringLiteral("ID")).asString());
        q.close();
        // An empty list would let every later check pass without releasing anything.
        ASSERT_FALSE(list.ids.isEmpty());

        // While in scope, this records every message the release shows; a successful run shows
        // none.
        nirt::ScriptedUi ui;
        CountingProgress progress;
        ReleaseAllListed(list, progress);
        EXPECT_TRUE(ui.messages().isEmpty()) << ui.messages().join(QLatin1Char('\n')).toStdString();

        q.setSql(QStringLiteral("select XML, TEXT, TS_MO_SIGN, (select count(*) from SIGNS where EMDID=EMD.ID) N "
                                "from EMD where ID=?"));
        for (const QString& id : list.ids) {
            q.open({id});
            EXPECT_FALSE(q.field(QStringLiteral("TS_MO_SIGN")).isNull()) << id.toStdString();
            // The expected count is the personal signatures plus the chief's signature added by
            // the release. For a document with two SIGNS rows, verifyRequest must report 3.
            EXPECT_EQ(verifyRequest(q.field(QStringLiteral("XML")).asBytes(), q.field(QStringLiteral("TEXT")).asBytes()),
                      q.field(QStringLiteral("N")).asInt() + 1)
                << id.toStdString();
            q.close();
        }
    }
    // These globals are cleared so that later tests do not inherit this signer or these
    // directories.
    pSERT.clear();
    pSIGNER_ID.clear();
    pORGANIZATION_ID.clear();
    pSIGN_ORGANIZATION.clear();
    qunsetenv("NIRT_CERTSTORE_DIR");
    qunsetenv("NIRT_TOKEN_DIR");
    qunsetenv("FIREBIRD_LOCK");
    DM = nullptr;
}
