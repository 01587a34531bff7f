// The user port of plain logic on the Qt side: boxes and questions through the UI services (so a
// scripted test UI answers them), progress on an optional progress bar, pending events processed.
#pragma once

#include "core/userport.h"
#include "widgets/uiservices.h"

#include <QPointer>
#include <QProgressBar>

#include <algorithm>

namespace lq {

// Port is UserPort or an extension of it; the extension's own hooks stay for the screen to add.
template <class Port = UserPort>
class QtUserPort : public Port {
public:
    explicit QtUserPort(QProgressBar* bar = nullptr) : bar_(bar) {}
    void setBar(QProgressBar* bar) { bar_ = bar; }

    void info(const std::string& text) override { ShowInfo(text); }
    bool ask(const std::string& text) override { return AskYesNo(text); }
    void start(int max) override {
        if (!bar_) return;
        bar_->setRange(0, std::max(max, 1));
        bar_->setValue(0);
    }
    // The bar repaints at once on every new value: it is moved in steps of 1/500 of its range,
    // which looks the same and costs nothing on long walks.
    void position(int pos) override {
        if (!bar_) return;
        const int max = bar_->maximum();
        pos = std::min(pos, max);
        const int shown = bar_->value();
        if (pos == max || pos < shown || qint64(pos - shown) * 500 >= max) bar_->setValue(pos);
    }
    void finish() override {
        if (bar_) bar_->setValue(bar_->maximum());
    }
    void pump() override { Ui().ProcessEvents(); }

private:
    QPointer<QProgressBar> bar_;
};

}  // namespace lq
