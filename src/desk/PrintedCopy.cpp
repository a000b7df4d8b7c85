/*
 * Builds a printable copy of a stored document with one stamp per signature, and renders it to PDF
 * or to a printer. ReadPrintedCopy reads the document's number, date and organisation, then its
 * signed signatures joined to that organisation's users, and checks them against the text the
 * viewer rendered. PrintedCopyDocument puts the document into a text document that loads no
 * resources and appends a framed stamp for each signature. RenderPrintedCopy lays that out on A4
 * pages with a footer. WritePrintedCopyPdf, SavePrintedCopyPdf and PrintPrintedCopy are the ways
 * out.
 */
#include "desk/PrintedCopy.h"

#include "desk/SignatureBoard.h"
#include "platform/Error.h"
#include "platform/ExportNames.h"
#include "platform/Ui.h"
#include "platform/WaitCursor.h"
#include "signature/TrustedRoots.h"
#include "store/Query.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>

namespace nirt::desk {

namespace {

const QString kDate = QStringLiteral("dd.MM.yyyy");
const QString kDateTime = QStringLiteral("dd.MM.yyyy HH:mm:ss");

// The copy's text never fetches anything a document names.
class CopyDocument final : public QTextDocument {
public:
    // Answers every resource request with nothing, so images or style sheets named in the HTML are
    // never fetched.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QString dateText(const QDateTime& t)
{
    return t.isValid() ? t.toString(kDate) : QStringLiteral("—");
}

void addStamp(QTextCursor& c, const SignatureStamp& s)
{
    // Only the Valid verdict counts as verified. Every other verdict gets the second ink, in the
    // frame, the heading and the status line.
    const bool verified = s.status.verdict == SignatureVerdict::Valid;
    const QColor ink = verified ? QColor(0x1f, 0x3a, 0x93) : QColor(0xb0, 0x00, 0x00);

    QTextBlockFormat gap;
    gap.setTopMargin(12);
    // A new block with a 12-point top margin leaves a gap between the document and the stamp.
    c.insertBlock(gap);
    QTextTableFormat frame;
    frame.setBorder(1.5);
    frame.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    frame.setBorderBrush(ink);
    frame.setCellPadding(6);
    frame.setCellSpacing(0);
    frame.setWidth(QTextLength(QTextLength::PercentageLength, 70));
    // A single-cell table at 70% of the width serves as the stamp's coloured frame.
    QTextTable* table = c.insertTable(1, 1, frame);
    QTextCursor in = table->cellAt(0, 0).firstCursorPosition();

    QTextCharFormat heading;
    heading.setFontWeight(QFont::Bold);
    heading.setForeground(ink);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // Only the heading is centred: each line below opens a block with a default format, so it is
    // left-aligned.
    in.setBlockFormat(centred);
    // A signature that does not verify is never stamped as signed.
    in.insertText(verified ? QStringLiteral("Документ подписан электронной подписью")
                           : QStringLiteral("Электронная подпись не подтверждена"),
                  heading);

    QTextCharFormat plain;
    QTextCharFormat label;
    label.setForeground(QColor(0x55, 0x55, 0x55));
    // insertText adds its text as plain text, so names and positions from the database are never
    // read as markup.
    const auto line = [&](const QString& name, const QString& value, const QTextCharFormat& valueFormat) {
        in.insertBlock(QTextBlockFormat(), plain);
        in.insertText(name + QStringLiteral(": "), label);
        in.insertText(value, valueFormat);
    };
    const std::optional<SignerCertificate>& cert = s.status.cert;
    // With the left join, a signer missing from the user directory has no FIO and shows a dash.
    // simplified collapses runs of spaces inside the name.
    line(QStringLiteral("Подписал"), s.signer.trimmed().isEmpty() ? QStringLiteral("—") : s.signer.simplified(), plain);
    line(QStringLiteral("Должность"), s.position.trimmed().isEmpty() ? QStringLiteral("—") : s.position.simplified(), plain);
    line(QStringLiteral("Сертификат"), cert ? cert->serial : QStringLiteral("в подписи не найден"), plain);
    line(QStringLiteral("Действителен"),
         cert ? QStringLiteral("с %1 по %2").arg(dateText(cert->notBefore), dateText(cert->notAfter))
              : QStringLiteral("—"),
         plain);
    line(QStringLiteral("Время подписания"), s.signedAt.isValid() ? s.signedAt.toString(kDateTime) : QStringLiteral("—"),
         plain);
    QTextCharFormat status = plain;
    status.setForeground(ink);
    status.setFontWeight(verified ? QFont::Normal : QFont::Bold);
    line(QStringLiteral("Статус подписи"), s.status.text(), status);
    // The note appears only when validity at signing is known and false; an empty optional adds
    // nothing.
    if (s.status.validAtSigning && !*s.status.validAtSigning)
        line(QStringLiteral("Примечание"), QStringLiteral("в момент подписания сертификат не действовал"), status);
    // Moves the cursor out of the table, so the next stamp starts after this one's frame.
    c.movePosition(QTextCursor::End);
}

} // namespace

QString PrintedCopy::footer() const
{
    QString text = QStringLiteral("Документ № ") + number;
    // An unknown date leaves just "Документ № N".
    if (date.isValid())
        text += QStringLiteral(" от ") + date.toString(kDate);
    return text;
}

PrintedCopy ReadPrintedCopy(nirt::store::Transaction& tr, const QString& emdId, const QByteArray& text,
                            const DocumentView& view)
{
    PrintedCopy copy;
    copy.view = view;
    nirt::store::Query q(tr);
    q.setSql(QStringLiteral("select DOCUMENTNUMBER, CREATIONDATE, ORGANIZATION from EMD where ID=?"));
    q.open({emdId});
    // A missing document stops the copy with an error, before any signature is read.
    if (q.isEmpty())
        throw nirt::Error(QStringLiteral("Документ ") + emdId + QStringLiteral(" не найден в базе данных!"));
    copy.number = q.field(QStringLiteral("DOCUMENTNUMBER")).asString();
    copy.date = q.field(QStringLiteral("CREATIONDATE")).asDateTime().date();
    const QString organization = q.field(QStringLiteral("ORGANIZATION")).asString();
    q.close();

    // Signers of the document's organisation, as the signers panel names and judges them: each
    // against the certificates the user directory holds for that signer.
    q.setSql(QStringLiteral("select SIGNS.SIGNER_ID, SIGNS.TEXT, SIGNS.TS_SIGN, S_USER.FAM||' '||S_USER.IM||' '||"
                            "S_USER.OT FIO, S_USER.DOL, cast(S_USER.SERT as blob) SERT from SIGNS left join S_USER on "
                            "(S_USER.LOCALID=SIGNS.SIGNER_ID and S_USER.ORGANIZATION_ID=?) where SIGNS.EMDID=? and "
                            "SIGNS.TS_SIGN is not null order by SIGNS.TS_SIGN, SIGNS.SIGNER_ID"));
    // The parameters follow the placeholders: the organisation in the join condition first, then
    // the document in the where clause.
    q.open({organization, emdId});
    QList<StoredSignature> stored;
    for (q.first(); !q.eof(); q.next()) {
        const QString signer = q.field(QStringLiteral("SIGNER_ID")).asString();
        // Rows with the same signer and the same TS_SIGN are adjacent in this order. One such
        // signer with several directory rows yields one stored signature and one stamp, and every
        // row's certificate is collected. Example: signer 7 with two certificates gives one stamp
        // with two registered certificates. stored and copy.stamps grow together, so their indexes
        // match.
        if (stored.isEmpty() || stored.back().signerId != signer) {
            stored.append({signer, q.field(QStringLiteral("TEXT")).asBytes(),
                           q.field(QStringLiteral("TS_SIGN")).asDateTime(), {}});
            copy.stamps.append({q.field(QStringLiteral("FIO")).asString(), q.field(QStringLiteral("DOL")).asString(),
                                stored.back().signedAt, {}});
        }
        const QByteArray sert = q.field(QStringLiteral("SERT")).asBytes();
        if (!sert.isEmpty())
            stored.back().registered.append(sert);
    }
    q.close();
    // The statuses are keyed by signer id; value gives a default status to a signer the check left
    // out.
    const SignatureStatuses statuses = CheckSignatures(text, stored, TrustedRoots::configured().get());
    for (qsizetype i = 0; i < stored.size(); ++i)
        copy.stamps[i].status = statuses.value(stored[i].signerId);
    return copy;
}

std::unique_ptr<QTextDocument> PrintedCopyDocument(const PrintedCopy& copy)
{
    // Built once and never edited, so undo history is turned off.
    auto doc = std::make_unique<CopyDocument>();
    doc->setUndoRedoEnabled(false);
    // A structured document goes in as its HTML, any other as its XML text.
    if (copy.view.structured)
        doc->setHtml(copy.view.html);
    else
        doc->setPlainText(copy.view.xml); // the text as it stands, as the viewer shows it
    QTextCursor c(doc.get());
    c.movePosition(QTextCursor::End);
    for (const SignatureStamp& s : copy.stamps)
        addStamp(c, s);
    return doc;
}

void RenderPrintedCopy(const PrintedCopy& copy, QPagedPaintDevice& device)
{
    // A4 portrait, with margins of 20 mm on the left and 15 mm elsewhere.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 15, 15, 15),
                                     QPageLayout::Millimeter));
    const std::unique_ptr<QTextDocument> doc = PrintedCopyDocument(copy);
    // Laid out in the device's own units, so that the type has its size in points on paper.
    doc->documentLayout()->setPaintDevice(&device);
    QFont footerFont = doc->defaultFont();
    // The footer font is 85% of the body font, never below 7 points: 10 pt gives 8.5 pt, and 8 pt
    // would give 6.8 pt, so it becomes 7 pt.
    footerFont.setPointSizeF(std::max(7.0, footerFont.pointSizeF() * 0.85));
    const QFontMetricsF fm(footerFont, &device);
    // The printable area in device pixels at the device's logical resolution, with the origin at
    // the top-left of the margins.
    const QRectF area(QPointF(0, 0), device.pageLayout().paintRectPixels(device.logicalDpiX()).size());
    // Two lines are reserved at the bottom of each page: half a line of gap, the rule, then the
    // footer text.
    const qreal footerHeight = fm.height() * 2;
    const qreal bodyHeight = area.height() - footerHeight;
    // Giving the document the body's height as its page size makes pageCount split the text at the
    // body height.
    doc->setPageSize(QSizeF(area.width(), bodyHeight));
    const int pages = doc->pageCount();

    QPainter p;
    if (!p.begin(&device))
        throw nirt::Error(QStringLiteral("Не удалось начать печать документа!"));
    for (int page = 0; page < pages; ++page) {
        // The painter starts on the first page, so a new page is asked for only from the second
        // one on. A refusal ends printing with an error.
        if (page > 0 && !device.newPage())
            throw nirt::Error(QStringLiteral("Не удалось начать печать документа!"));
        p.save();
        // Shifts the page's slice of the document to the top of the sheet. For the second page
        // (page 1) the text from bodyHeight to 2·bodyHeight is drawn at 0.
        p.translate(0, -page * bodyHeight);
        doc->drawContents(&p, QRectF(0, page * bodyHeight, area.width(), bodyHeight));
        p.restore();
        p.setFont(footerFont);
        p.setPen(QPen(Qt::gray, 0));
        // The rule sits half a line below the body, and the text box starts 0.2 of a line below
        // the rule.
        const qreal top = bodyHeight + fm.height() * 0.5;
        p.drawLine(QPointF(0, top), QPointF(area.width(), top));
        p.setPen(Qt::black);
        const QRectF footer(0, top + fm.height() * 0.2, area.width(), fm.height());
        // The left text is elided to 70% of the width, which leaves the right-aligned page number
        // room.
        p.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(copy.footer(), Qt::ElideRight, area.width() * 0.7));
        p.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Страница %1 из %2").arg(page + 1).arg(pages));
    }
    p.end();
}

void WritePrintedCopyPdf(const PrintedCopy& copy, const QString& path)
{
    {
        QPdfWriter pdf(path);
        pdf.setCreator(QStringLiteral("НИРТ"));
        pdf.setTitle(copy.footer());
        pdf.setResolution(300);
        RenderPrintedCopy(copy, pdf);
    }
    // A file with no bytes means nothing was written, which is reported as an error.
    if (QFileInfo(path).size() == 0)
        throw nirt::Error(QStringLiteral("Не удалось записать файл ") + path + QStringLiteral("!"));
}

QString SavePrintedCopyPdf(const PrintedCopy& copy)
{
    QString path;
    {
        // The wait cursor lasts only while the file is written; it is gone before the file is
        // opened.
        const nirt::WaitCursor wait;
        path = GetNIRTTempFileName(QStringLiteral("Документ ") + copy.number, QStringLiteral("pdf"));
        WritePrintedCopyPdf(copy, path);
    }
    nirt::openWrittenFile(path);
    return path;
}

void PrintPrintedCopy(const PrintedCopy& copy, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(copy.footer());
    printer.setPageSize(QPageSize(QPageSize::A4));
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Печать"));
    // A cancelled dialog returns without printing and without an error.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const nirt::WaitCursor wait;
    RenderPrintedCopy(copy, printer);
}

} // namespace nirt::desk
