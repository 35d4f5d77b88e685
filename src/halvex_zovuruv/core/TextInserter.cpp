#include "halvex_zovuruv/core/TextInserter.h"

#include "halvex_zovuruv/core/Log.h"

namespace halvex {

TextInserter::TextInserter(Backends backends)
    : mainThread_(std::move(backends.mainThread)),
      queue_(std::make_shared<Queue>(Queue{std::move(backends), mainThread_, false, {}})) {}

void TextInserter::insert(const std::string& text, const std::optional<RunningApplication>& target,
                          std::function<void()> afterPaste) {
    Insertion insertion{text, target, std::move(afterPaste)};
    if (queue_->busy) {
        queue_->waiting.push_back(std::move(insertion));
        return;
    }
    run(queue_, std::move(insertion));
}

void TextInserter::run(const std::shared_ptr<Queue>& queue, Insertion insertion) {
    // Gone only while the application shuts down: nothing runs any more.
    const auto mainThread = queue->mainThread.lock();
    if (!mainThread) return;
    Backends& backends = queue->backends;
    backends.clipboard->setText(insertion.text);

    if (!backends.trust->isTrusted(false)) {
        Log::write("insert: accessibility NOT trusted — text left in clipboard");
        promptForAccessibility(backends);
        // The alert had the focus: it goes back to the window the text is
        // for, where the user's Ctrl+V must land.
        reactivate(backends, insertion.target);
        if (insertion.afterPaste) mainThread->post(std::move(insertion.afterPaste));
        return; // nothing is pasted, so the next insertion may go on at once
    }

    reactivate(backends, insertion.target);

    queue->busy = true;
    mainThread->postAfter(kPasteDelay, [queue, target = std::move(insertion.target),
                                        afterPaste = std::move(insertion.afterPaste)]() mutable {
        pasteWhenFocused(queue, std::move(target), std::move(afterPaste), kPasteDelay);
    });
}

void TextInserter::reactivate(Backends& backends, const std::optional<RunningApplication>& target) {
    if (!target) return;
    backends.workspace->activate(*target);
    Log::write("insert: reactivated " + target->localizedName.value_or("target"));
}

void TextInserter::pasteWhenFocused(const std::shared_ptr<Queue>& queue,
                                    std::optional<RunningApplication> target,
                                    std::function<void()> afterPaste,
                                    std::chrono::milliseconds waited) {
    const auto mainThread = queue->mainThread.lock();
    if (!mainThread) return;
    if (!target || queue->backends.workspace->hasFocus(*target)) {
        if (waited == kPasteDelay) {
            paste(queue, std::move(afterPaste));
        } else {
            Log::write("insert: the target took the focus after " + std::to_string(waited.count()) +
                       " ms");
            mainThread->postAfter(kSettle, [queue, afterPaste = std::move(afterPaste)]() mutable {
                paste(queue, std::move(afterPaste));
            });
        }
        return;
    }
    if (waited >= kFocusLimit) {
        Log::write("insert: the target did not take the focus; pasting anyway");
        paste(queue, std::move(afterPaste));
        return;
    }
    mainThread->postAfter(kFocusPoll, [queue, target = std::move(target),
                                       afterPaste = std::move(afterPaste), waited]() mutable {
        pasteWhenFocused(queue, std::move(target), std::move(afterPaste), waited + kFocusPoll);
    });
}

void TextInserter::paste(const std::shared_ptr<Queue>& queue, std::function<void()> afterPaste) {
    queue->backends.keystrokes->postPasteKeystroke();
    Log::write("insert: pressed Ctrl+V");
    if (afterPaste) afterPaste();
    // The receiving window reads the clipboard after the keystroke arrives;
    // the next insertion must not replace it before then.
    if (auto mainThread = queue->mainThread.lock())
        mainThread->postAfter(kPasteDelay, [queue] { next(queue); });
}

void TextInserter::next(const std::shared_ptr<Queue>& queue) {
    queue->busy = false;
    while (!queue->busy && !queue->waiting.empty()) {
        Insertion insertion = std::move(queue->waiting.front());
        queue->waiting.pop_front();
        run(queue, std::move(insertion));
    }
}

void TextInserter::pressCommandV() {
    queue_->backends.keystrokes->postPasteKeystroke();
}

void TextInserter::promptForAccessibility() {
    promptForAccessibility(queue_->backends);
}

void TextInserter::promptForAccessibility(Backends& backends) {
    backends.trust->isTrusted(true);
    // The desktop's own diagnosis, as the onboarding window gives it: an X
    // server without XTEST is mended there, not by the input group, which
    // only opens /dev/uinput where there is no X server.
    std::string help = backends.trust->accessHelp();
    if (help.empty())
        help = "Для автовставки Corvane Zovuruv нужен сеанс X11 или доступ к /dev/uinput: "
               "добавь себя в группу input (sudo usermod -aG input $USER) и войди в систему "
               "заново.";
    backends.alerts->show(Alert{"Текст скопирован в буфер обмена",
                                "Нажми Ctrl+V, чтобы вставить.\n\n" + help, Alert::Style::warning});
}

} // namespace halvex
