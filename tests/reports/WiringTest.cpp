/*
 * Checks that wireReports connects the main window's "Печать списка" item to an .xls export of its
 * document list. The test logs in as IVANOV and adds one unsigned document with TRY_COUNT 3. It
 * then waits for the list, triggers printing and reads the file back with xlrd to check the cell
 * types. A second print with opening switched off must show a message naming the saved file.
 */
#include "ReportsFixture.h"
#include "ReportsSupport.h"
#include "desk/TfmMain.h"
#include "main/Wiring.h"
#include "platform/Grid.h"
#include "platform/ScriptedUi.h"

#include <QAction>
#include <QJsonArray>

using namespace nirt::test;

// "Печать списка" of the main window writes its document list; integer columns are numbers.
TEST_F(ReportsFixture, PrintListExportsTheMainWindowsDocuments)
{
    db.exec(QStringLiteral("insert into S_KIND (ID, NAME, CNT_SIGNERS) values ('1', 'Эпикриз', 1)"));
    user(QStringLiteral("IVANOV"), QStringLiteral("D1"), QStringLiteral("Иванов"), QStringLiteral("Врач"));
    pUser = QStringLiteral("IVANOV");
    pSIGNER_ID = QStringLiteral("D1");
    EmdRow r;
    r.id = QStringLiteral("e1");
    r.localUid = r.id;
    r.signer = QStringLiteral("D1");
    r.ts = QDateTime::currentDateTime().addSecs(-60);
    r.unsignedBy = {QStringLiteral("D1")};
    add(r);
    // TRY_COUNT set to 3 so the "Попыток отправки" column has an integer to check.
    db.exec(QStringLiteral("update EMD set TRY_COUNT=3"));

    ExportFolder folder;
    nirt::ScriptedUi ui;
    TfmMain main;
    nirt::wiring::wireReports(main);
    main.FormShow();
    ASSERT_TRUE(main.waitForStatements());
    ASSERT_EQ(main.gMain->model()->rowCount(), 1);
    main.miPrint->trigger();
    ASSERT_EQ(ui.launched, QStringList{folder.nirt() + QStringLiteral("Список документов.xls")});

    // Each cell comes back as [ctype, value]; in xlrd, type 1 is text and type 2 is a number.
    const QJsonArray rows = python(QStringLiteral(R"(
import json, sys, xlrd
sh = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(json.dumps([[[c.ctype, c.value] for c in sh.row(r)] for r in range(sh.nrows)]))
)"), {ui.launched.value(0)}).array();
    ASSERT_EQ(rows.size(), 2);
    const QJsonArray titles = rows.at(0).toArray();
    int tryCount = -1;
    for (int c = 0; c < titles.size(); ++c)
        if (titles.at(c).toArray().at(1).toString() == QStringLiteral("Попыток отправки"))
            tryCount = c;
    ASSERT_GE(tryCount, 0);
    // [2, 3.0]: the attempt count is written as a number cell, not as text.
    EXPECT_EQ(rows.at(1).toArray().at(tryCount).toArray(), (QJsonArray{2, 3.0}));
    EXPECT_EQ(rows.at(1).toArray().at(1).toArray(), (QJsonArray{1, QStringLiteral("e1")}));

    // Without a default application the user learns where the list went.
    ui.opens = false;
    main.miPrint->trigger();
    // The second export is named with a -0 suffix while the first file is still in the folder.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("Файл сохранен: ") + folder.nirt() +
                                         QStringLiteral("Список документов-0.xls; не удалось открыть его программой по умолчанию")});
    // Reset by hand, as the fixture clears only the organisation global.
    pUser.clear();
    pSIGNER_ID.clear();
}
