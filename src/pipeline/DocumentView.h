#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// What the document viewer shows of a document text (EMD.TEXT as the connection delivers it,
// Windows-1251). The text comes from outside: nothing in it is executed, fetched or expanded,
// and every piece of it reaches the HTML escaped.
struct DocumentView {
    QString html;  // the structured medical document as a person reads it; the text itself otherwise
    QString xml;   // the text as indented XML; the text as it stands when it is not XML
    // The structured document's HTML in the order it is shown: the header, then one piece per
    // top-level section; each piece stands alone, and html is their whole. Empty otherwise.
    QStringList pieces;
    QString note;  // why the text is shown as it stands; empty when it was rendered
    bool structured = false;
};

// Renders the bytes of a document text. Never raises for any input.
DocumentView RenderDocument(const QByteArray& cp1251Text);
