#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

// The token as one signing, or one run over many documents, holds it.
//
// Single: each signature is the whole frame — load the library, initialise, find the
// certificate, log in, sign, log out, finalise, unload.
// Run: the library, the session and the login last from the first signature to the end of the
// run. A token pulled out between documents is asked back ("Вставьте токен и нажмите OK").
//
// The remembered PIN goes only to the token it was typed for (the same serial number and label),
// across single signings and runs: any other token has its PIN asked.
//
// Either way the certificate is found among the tokens' public objects first, and only the token
// that holds it is logged in to; its PIN state is read before the PIN is asked for.
class TokenRunSession {
public:
    enum class Scope { Single, Run };
    explicit TokenRunSession(Scope scope = Scope::Run);
    ~TokenRunSession();
    TokenRunSession(const TokenRunSession&) = delete;
    TokenRunSession& operator=(const TokenRunSession&) = delete;

    // Detached PKCS#7 (DER) of text by the certificate numbered certificateNumber. The PIN is
    // asked when pinMemory is empty or was typed for another token (pinToken names the token it
    // was typed for) and remembered there; a refused PIN is forgotten. Empty when the PIN prompt
    // or the request to insert the token was cancelled.
    QByteArray sign(const QByteArray& text, const QString& certificateNumber, QString& pinMemory,
                    QString& pinToken);

    // Finds the token and logs in ahead of the first signature, so that a run can ask for the
    // PIN before it shows its progress; false when the PIN prompt was cancelled.
    bool logIn(const QString& certificateNumber, QString& pinMemory, QString& pinToken);

    // The token that holds the certificate as the PIN's owner is named: serial and label.
    static QString tokenIdentity(const QString& serial, const QString& label);

private:
    struct Held;
    QByteArray attempt(const QByteArray& text, const QString& certificateNumber, QString& pinMemory,
                       QString& pinToken);
    void locate(const QString& certificateNumber);
    bool login(QString& pinMemory, QString& pinToken);
    void finish();

    Scope scope_;
    std::unique_ptr<Held> held_;
    bool hadToken_ = false;   // a token with the certificate was found in this run
};
