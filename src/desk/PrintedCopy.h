#pragma once
#include "pipeline/DocumentView.h"
#include "signature/SignatureStatus.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

class QPagedPaintDevice;
class QTextDocument;
class QWidget;

namespace nirt::store {
class Transaction;
}

namespace nirt::desk {

// One signature's stamp on the printed copy.
struct SignatureStamp {
    QString signer;   // surname, name and patronymic
    QString position; // S_USER.DOL
    QDateTime signedAt;
    SignatureStatus status; // as the signers panel judges it
};

// What a printed copy shows: the document as the viewer renders it and its signatures.
struct PrintedCopy {
    QString number; // DOCUMENTNUMBER
    QDate date;     // CREATIONDATE
    DocumentView view;
    QList<SignatureStamp> stamps;

    // "Документ № N от dd.MM.yyyy", the footer of every page.
    QString footer() const;
};

// Reads the document's number, date and stored signatures with their signers, and checks each
// signature over exactly the text the viewer rendered.
PrintedCopy ReadPrintedCopy(nirt::store::Transaction& tr, const QString& emdId, const QByteArray& text,
                            const DocumentView& view);

// The copy as one text document: the document, then one framed stamp per signature. Plain text
// everywhere: names from the database are never read as markup, and nothing is loaded.
std::unique_ptr<QTextDocument> PrintedCopyDocument(const PrintedCopy& copy);

// Lays the copy out on A4 pages of the device with the footer and "Страница i из n" on each.
void RenderPrintedCopy(const PrintedCopy& copy, QPagedPaintDevice& device);

// Writes the copy as a PDF file (text stays text).
void WritePrintedCopyPdf(const PrintedCopy& copy, const QString& path);

// "Сохранить PDF": into the user's export folder, then opened with the default application.
// Returns the file written.
QString SavePrintedCopyPdf(const PrintedCopy& copy);
// "Печать": the desktop's print dialog, then the printer it chose.
void PrintPrintedCopy(const PrintedCopy& copy, QWidget* parent);

} // namespace nirt::desk
