#pragma once
#include <QString>

// What the signer takes from a token certificate's readable text.

// The "Not After : " bound of the text as "<year>-<month>-<day> <time>", for the database
// server to read as a timestamp; raises when there is no text, no such section or an empty one.
QString NotAfterTimestampText(const QString& sSERT, const QString& info);

// The registration number named in the subject of a token certificate text; raises when
// there is no subject or no number.
QString OrgNumberFromInfo(const QString& info);
