#pragma once
#include "platform/ScriptedUi.h"

#include <functional>

namespace nirt::test {

// The scripted answers, installed for its lifetime, with something done at one kind of prompt
// (the subclass says which).
class ActingUi : public nirt::Ui {
public:
    ActingUi(nirt::ScriptedUi& inner, std::function<void()> act) : inner_(inner), act_(std::move(act))
    {
        nirt::setUi(this);
    }
    ~ActingUi() override { nirt::setUi(&inner_); }
    ActingUi(const ActingUi&) = delete;
    ActingUi& operator=(const ActingUi&) = delete;

    void message(const QString& c, const QString& t, nirt::MsgIcon i) override { inner_.message(c, t, i); }
    nirt::Answer ask(const QString& c, const QString& t, nirt::MsgIcon i, nirt::Buttons b) override
    {
        return inner_.ask(c, t, i, b);
    }
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& value,
                                 bool masked) override
    {
        return inner_.input(title, prompt, value, masked);
    }
    QString openFileName(const QString& c, const QString& f, const QString& x) override
    {
        return inner_.openFileName(c, f, x);
    }
    QString saveFileName(const QString& c, const QString& p, const QString& x) override
    {
        return inner_.saveFileName(c, p, x);
    }
    QString folderName(const QString& c, const QString& f) override { return inner_.folderName(c, f); }
    bool openWithDefaultApplication(const QString& p) override { return inner_.openWithDefaultApplication(p); }

protected:
    nirt::ScriptedUi& inner_;
    std::function<void()> act_;
};

// Something done while the PIN prompt is open: the moment between a signing's reads and its writes.
class ActAtPinPrompt final : public ActingUi {
public:
    using ActingUi::ActingUi;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& value,
                                 bool masked) override
    {
        act_();
        return inner_.input(title, prompt, value, masked);
    }
};

// Something done while a box that asks OK or "Отмена" is open.
class ActAtOkCancel final : public ActingUi {
public:
    using ActingUi::ActingUi;
    nirt::Answer okCancel(const QString& c, const QString& t, nirt::MsgIcon i, nirt::Answer d) override
    {
        act_();
        return inner_.okCancel(c, t, i, d);
    }
};

} // namespace nirt::test
