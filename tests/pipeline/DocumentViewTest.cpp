// The document viewer's renderer on realistic texts, checked on what a reader sees.
#include "pipeline/DocumentView.h"
#include "store/Cp1251.h"

#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <gtest/gtest.h>

namespace {

// What the viewer's browser shows of the rendered HTML.
QString shown(const DocumentView& v)
{
    // QTextDocument parses the HTML as the viewer's browser would, and toPlainText puts each block
    // on its own line, which is why the expected fragments below put "\n" between a label and its
    // value.
    QTextDocument doc;
    doc.setHtml(v.html);
    return doc.toPlainText();
}

// RenderDocument takes bytes, so each text is encoded as windows-1251, the encoding kDocument's
// XML declaration names, and its Cyrillic has to survive the renderer's decoding.
QByteArray cp1251(const QString& s) { return nirt::store::toCp1251(s); }

// A whole document: a header (id, title, time, patient, author, organization) and a body of three
// top-level sections, the first holding a nested one. The last section mixes in a script element,
// a multimedia reference, a link and an escaped img tag, none of which may become live markup.
// Lines end in CR LF as in real files.
const QString kDocument = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"http://example.org/cda.xsl\"?>\r\n"
    "<ClinicalDocument xmlns=\"urn:hl7-org:v3\">\r\n"
    "  <id root=\"1.2.643\" extension=\"ЭП-2002\"/>\r\n"
    "  <title>Выписной эпикриз</title>\r\n"
    "  <effectiveTime value=\"202612131030+0300\"/>\r\n"
    "  <recordTarget><patientRole><patient><name><family>Кузнецова</family><given>Ольга</given>"
    "<given>Андреевна</given></name><administrativeGenderCode displayName=\"Женский\"/>"
    "<birthTime value=\"19781103\"/></patient></patientRole></recordTarget>\r\n"
    "  <author><assignedAuthor><code displayName=\"врач-хирург\"/><assignedPerson><name><family>Петров</family>"
    "<given>Петр</given></name></assignedPerson></assignedAuthor></author>\r\n"
    "  <custodian><assignedCustodian><representedCustodianOrganization><name>ГБУЗ «Больница № 1»</name>"
    "</representedCustodianOrganization></assignedCustodian></custodian>\r\n"
    "  <component><structuredBody>\r\n"
    "    <component><section><title>Анамнез</title><text><paragraph>Поступила <content styleCode=\"Bold\">"
    "экстренно</content>.<br/>Боли в животе.</paragraph></text>\r\n"
    "      <component><section><title>Аллергии</title><text>Не выявлены</text></section></component>\r\n"
    "    </section></component>\r\n"
    "    <component><section><title>Анализы</title><text><table><thead><tr><th>Показатель</th><th>Значение</th>"
    "</tr></thead><tbody><tr><td>Гемоглобин</td><td>128 г/л</td></tr><tr><td colspan=\"2\">Норма</td></tr>"
    "</tbody></table></text></section></component>\r\n"
    "    <component><section><title>Рекомендации</title><text><list listType=\"ordered\"><item>Диета № 5</item>"
    "<item>Осмотр через <content styleCode=\"Italics\">7 дней</content></item></list>"
    "<paragraph><script>alert(1)</script><renderMultiMedia referencedObject=\"x\"/>"
    "<linkHtml href=\"http://example.org/x\">справка</linkHtml> &lt;img src=x&gt;</paragraph>"
    "</text></section></component>\r\n"
    "  </structuredBody></component>\r\n"
    "</ClinicalDocument>\r\n");

} // namespace

TEST(DocumentView, AStructuredDocumentReadsAsAPersonReadsIt)
{
    const DocumentView v = RenderDocument(cp1251(kDocument));
    // The note is printed on failure because it carries the renderer's reason for falling back to
    // plain text.
    ASSERT_TRUE(v.structured) << v.note.toStdString();
    EXPECT_TRUE(v.note.isEmpty());
    const QString text = shown(v);
    // Each fragment is traced from kDocument: effectiveTime 202612131030+0300 reads 13.12.2026
    // 10:30, birthTime 19781103 reads 03.11.1978, the family name comes before both given names,
    // and the author's role follows his name after a comma. The multimedia reference is replaced
    // by a bracketed notice, the link keeps only its text, and &lt;img src=x&gt; is shown as
    // literal characters.
    for (const char* expected : {"Выписной эпикриз\nНомер:\nЭП-2002\nДата документа:\n13.12.2026 10:30\n",
                                 "Пациент:\nКузнецова Ольга Андреевна\nДата рождения:\n03.11.1978\nПол:\nЖенский\n",
                                 "Автор:\nПетров Петр, врач-хирург\nОрганизация:\nГБУЗ «Больница № 1»\n",
                                 "Анамнез\nПоступила экстренно.\nБоли в животе.\nАллергии\nНе выявлены\nАнализы",
                                 "Показатель\nЗначение\nГемоглобин\n128 г/л\nНорма\n", "Диета № 5\nОсмотр через 7 дней",
                                 "[вложение не показывается]справка <img src=x>"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // Markup of the renderer's own only: emphasis, tables, lists; nothing to fetch or follow.
    EXPECT_TRUE(v.html.contains(QStringLiteral("<b>экстренно</b>")));
    // styleCode Italics becomes the renderer's own <i>, as Bold became <b> above.
    EXPECT_TRUE(v.html.contains(QStringLiteral("<i>7 дней</i>")));
    // The colspan of 2 is kept because this table really has two columns.
    EXPECT_TRUE(v.html.contains(QStringLiteral("<td colspan=\"2\">Норма</td>")));
    // listType ordered becomes an ordered list.
    EXPECT_TRUE(v.html.contains(QStringLiteral("<ol><li>")));
    // None of these may reach the HTML: the script, the escaped img turned back into a tag, the
    // link's href and address, or the stylesheet declaration.
    for (const char* never : {"<script", "<img", "href", "src=\"", "http://", "xml-stylesheet"})
        EXPECT_FALSE(v.html.contains(QString::fromLatin1(never))) << never;
    // The second tab: the same text as indented XML, Cyrillic intact.
    EXPECT_TRUE(v.xml.contains(QStringLiteral("\n  <title>Выписной эпикриз</title>\n"))) << v.xml.toStdString();

    // In pieces, as a large document is shown: the header, then each top-level section with
    // its inner ones, together the whole.
    ASSERT_EQ(v.pieces.size(), 4);
    // The pieces are the exact parts of html: joined and wrapped in html and body, they give html
    // back byte for byte. Here that is one header piece and one piece for each of the three
    // top-level sections.
    EXPECT_EQ(QStringLiteral("<html><body>") + v.pieces.join(QString()) + QStringLiteral("</body></html>"), v.html);
    EXPECT_TRUE(v.pieces[0].contains(QStringLiteral("Кузнецова Ольга Андреевна")));
    // The header piece ends before the first section.
    EXPECT_FALSE(v.pieces[0].contains(QStringLiteral("Анамнез")));
    EXPECT_TRUE(v.pieces[1].startsWith(QStringLiteral("<h3>Анамнез</h3>")));
    // A nested section stays inside its parent's piece, one heading level down.
    EXPECT_TRUE(v.pieces[1].contains(QStringLiteral("<h4>Аллергии</h4>")));
    EXPECT_TRUE(v.pieces[3].startsWith(QStringLiteral("<h3>Рекомендации</h3>")));
}

TEST(DocumentView, TextsThatAreNotADocumentAreShownAsTheyStandWithTheReason)
{
    // Each case gives the start of the expected note, a part that must appear as written, and an
    // optional text that must never appear (empty means no such check).
    const struct {
        const char* what;
        QString text;
        const char* noteStart;
        const char* shownPart; // a part of the text as shown
        const char* neverShown;
    } cases[] = {
        {"plain text", QStringLiteral("Пациент осмотрен. Жалоб нет."), "Текст не является XML",
         "Пациент осмотрен. Жалоб нет.", ""},
        {"broken XML", QStringLiteral("<ClinicalDocument><title>Эпикриз</ClinicalDocument>"), "Текст не является XML",
         "<title>Эпикриз", ""},
        {"another kind of XML", QStringLiteral("<Протокол><строка>1</строка></Протокол>"),
         "Текст не является структурированным медицинским документом (корневой элемент «Протокол»)",
         "<строка>1</строка>", ""},
        {"DOCTYPE with entities",
         QStringLiteral("<!DOCTYPE ClinicalDocument [<!ENTITY a \"РАСКРЫТО\"><!ENTITY f SYSTEM \"file:///etc/passwd\">]>"
                        "<ClinicalDocument><title>&a;&f;</title></ClinicalDocument>"),
         "Текст содержит объявление типа документа (DOCTYPE)", "<title>&a;&f;</title>", "root:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DocumentView v = RenderDocument(cp1251(c.text));
        // No structure means no pieces: the text is shown whole.
        EXPECT_FALSE(v.structured);
        EXPECT_TRUE(v.pieces.isEmpty());
        EXPECT_TRUE(v.note.startsWith(QString::fromUtf8(c.noteStart))) << v.note.toStdString();
        const QString text = shown(v);
        // The note comes first, ahead of the text it explains.
        EXPECT_TRUE(text.startsWith(v.note)) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.shownPart))) << text.toStdString();
        // The XML tab holds the raw text as well, unparsed.
        EXPECT_TRUE(v.xml.contains(QString::fromUtf8(c.shownPart))) << v.xml.toStdString();
        // The DOCTYPE case sets "root:" here: the text of the file its external entity names must
        // not be shown, and both entities stay as the literal &a;&f;.
        if (*c.neverShown)
            EXPECT_FALSE(text.contains(QString::fromUtf8(c.neverShown)));
    }
}

TEST(DocumentView, EntitiesWithoutADoctypeStayText)
{
    // Three kinds of entity text: &a; is not declared anywhere, &#1069; is a numeric character
    // reference, and &lt;b&gt; is escaped markup.
    const DocumentView v = RenderDocument(
        cp1251(QStringLiteral("<ClinicalDocument><title>&a; &#1069;пикриз</title><text>&lt;b&gt;не жирный&lt;/b&gt;"
                              "</text></ClinicalDocument>")));
    ASSERT_TRUE(v.structured);
    const QString text = shown(v);
    // The undeclared &a; stays literal, while the numeric reference becomes the letter Э that
    // begins "Эпикриз".
    EXPECT_TRUE(text.contains(QStringLiteral("&a; Эпикриз"))) << text.toStdString();
    // Escaped tags are shown as characters, never as bold text.
    EXPECT_TRUE(text.contains(QStringLiteral("<b>не жирный</b>"))) << text.toStdString();
}

TEST(DocumentView, DeepNestingAndBigTextsAreShownWhole)
{
    QString deep = QStringLiteral("<ClinicalDocument><text>");
    // 20000 nested content elements: the renderer must still produce the structured view and keep
    // the innermost text.
    for (int i = 0; i < 20000; ++i)
        deep += QStringLiteral("<content>");
    deep += QStringLiteral("глубоко");
    for (int i = 0; i < 20000; ++i)
        deep += QStringLiteral("</content>");
    deep += QStringLiteral("</text></ClinicalDocument>");
    const DocumentView v = RenderDocument(cp1251(deep));
    EXPECT_TRUE(v.structured);
    EXPECT_TRUE(shown(v).contains(QStringLiteral("глубоко")));
}

namespace {

// The cells the browser's layout builds for the rendered HTML, every table and nested one counted.
qint64 gridCells(QTextFrame* frame)
{
    // A QTextTable is a QTextFrame, so its grid of rows × columns is added and then its child
    // frames are walked recursively. The grid counts every position, including those covered by a
    // span. The product is taken in qint64 because huge spans could overflow int.
    qint64 n = 0;
    if (auto* t = qobject_cast<QTextTable*>(frame))
        n += static_cast<qint64>(t->rows()) * t->columns();
    for (QTextFrame* f : frame->childFrames())
        n += gridCells(f);
    return n;
}

QString narrative(const QString& body)
{
    // Wraps a fragment as the narrative text of a minimal ClinicalDocument.
    return QStringLiteral("<ClinicalDocument><text>") + body + QStringLiteral("</text></ClinicalDocument>");
}

} // namespace

// The layout's work follows the cells a table really has, whatever spans or ragged rows ask for.
TEST(DocumentView, AbsurdSpansAndRaggedRowsDoNotGrowTheLayout)
{
    // Repeats one row's markup n times.
    const auto rows = [](int n, const QString& row) { return row.repeated(n); };
    struct Case {
        const char* name;
        QString table;
        // Each written cell holds one "x", so this number is also the count of "x" the reader must
        // see.
        qint64 cells; // the cells written
    } cases[] = {
        {"3000 rows of colspan 1000",
         QStringLiteral("<table>") + rows(3000, QStringLiteral("<tr><td colspan=\"1000\">x</td></tr>"))
             + QStringLiteral("</table>"),
         3000},
        {"3000 rows of rowspan 1000",
         QStringLiteral("<table>") + rows(3000, QStringLiteral("<tr><td rowspan=\"1000\">x</td></tr>"))
             + QStringLiteral("</table>"),
         3000},
        {"a row of 2000 cells over 2000 rows of one",
         QStringLiteral("<table><tr>") + rows(2000, QStringLiteral("<td>x</td>")) + QStringLiteral("</tr>")
             + rows(2000, QStringLiteral("<tr><td>x</td></tr>")) + QStringLiteral("</table>"),
         4000},
        {"spans beyond any number",
         QStringLiteral("<table><tbody><tr><td colspan=\"99999999999\" rowspan=\"-5\">x</td></tr></tbody></table>"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentView v = RenderDocument(cp1251(narrative(c.table + QStringLiteral("конец"))));
        ASSERT_TRUE(v.structured);
        QTextDocument doc;
        doc.setHtml(v.html);
        // Honored literally, the first case would make 3000 × 1000 = 3,000,000 grid positions, and
        // the ragged case 2001 rows × 2000 columns. The bound here is 4 × 3000 + 16 = 12016 and 4
        // × 4000 + 16 = 16016 respectively, and 20 for the single cell with spans out of range.
        EXPECT_LE(gridCells(doc.rootFrame()), 4 * c.cells + 16);
        EXPECT_EQ(doc.toPlainText().count(QLatin1Char('x')), c.cells) << "every cell is still shown";
        // The text after the table must survive, so a bad table does not swallow what follows it.
        EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("конец")));
    }
}

// Spans a table really uses are kept, rowspans only as far as the table goes.
TEST(DocumentView, TheSpansOfAnOrdinaryTableAreKept)
{
    // One header row spanning three columns, then a rowspan of 2 that the next row fills, then a
    // rowspan of 5 on the last row.
    const DocumentView v = RenderDocument(cp1251(narrative(QStringLiteral(
        "<table><thead><tr><th colspan=\"3\">Анализы</th></tr></thead><tbody>"
        "<tr><td rowspan=\"2\">Кровь</td><td>Гемоглобин</td><td>128</td></tr>"
        "<tr><td>Лейкоциты</td><td>6,1</td></tr>"
        "<tr><td rowspan=\"5\">Моча</td><td>Белок</td><td>нет</td></tr></tbody></table>"))));
    QTextDocument doc;
    doc.setHtml(v.html);
    // The table must be the only frame under the root, so frames.first() is that table.
    QList<QTextFrame*> frames = doc.rootFrame()->childFrames();
    ASSERT_EQ(frames.size(), 1);
    auto* t = qobject_cast<QTextTable*>(frames.first());
    ASSERT_NE(t, nullptr);
    // One header row plus three body rows gives 4 rows and 3 columns.
    EXPECT_EQ(t->rows(), 4);
    EXPECT_EQ(t->columns(), 3);
    EXPECT_EQ(t->cellAt(0, 0).columnSpan(), 3);
    EXPECT_EQ(t->cellAt(1, 0).rowSpan(), 2);
    // The rowspan of 5 is clipped to 1 because no rows follow it.
    EXPECT_EQ(t->cellAt(3, 0).rowSpan(), 1) << "the last row has none below it";
}
