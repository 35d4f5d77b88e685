#pragma once
// Puts a text into another application: onto the clipboard, the remembered
// window back to the front, and 0.35 seconds later the paste keystroke, once
// the window has had time to take the focus. A window that has not taken the
// keyboard focus by then (a busy desktop) is waited for, up to three seconds
// in all, and gets a tenth of a second more to handle its activation before
// the keystroke: sent earlier, it would land in whatever window had the
// focus before. Without the permission to post keystrokes the text stays on
// the clipboard, the user is told to paste it, and once that alert is closed
// the remembered window gets the focus back for the user's own paste.
//
// Insertions run one after another: one that arrives while an earlier one
// still waits for its paste starts only once that paste has been posted and
// the receiving window has had the same delay to read the clipboard, so each
// text is pasted into its own window and never the next one's text.
// Main thread only.

#include "halvex_zovuruv/core/RunningApplication.h"
#include "halvex_zovuruv/core/ports/AccessibilityTrust.h"
#include "halvex_zovuruv/core/ports/AlertPresenting.h"
#include "halvex_zovuruv/core/ports/Clipboard.h"
#include "halvex_zovuruv/core/ports/KeystrokePosting.h"
#include "halvex_zovuruv/core/ports/MainThreadExecutor.h"
#include "halvex_zovuruv/core/ports/Workspace.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvex {

class TextInserter {
public:
    /// How long the target window gets to come to the front before the paste.
    static constexpr std::chrono::milliseconds kPasteDelay{350};
    /// How often a target that has not taken the focus yet is looked at.
    static constexpr std::chrono::milliseconds kFocusPoll{20};
    /// How long after a late focus the target gets before the keystroke.
    static constexpr std::chrono::milliseconds kSettle{100};
    /// The longest wait for the focus, from the activation; the keystroke is
    /// sent then anyway.
    static constexpr std::chrono::milliseconds kFocusLimit{3000};

    struct Backends {
        std::shared_ptr<Clipboard> clipboard;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<KeystrokePosting> keystrokes;
        std::shared_ptr<AccessibilityTrust> trust;
        std::shared_ptr<AlertPresenting> alerts;
        std::shared_ptr<MainThreadExecutor> mainThread;
    };

    explicit TextInserter(Backends backends);

    /// Inserts `text` into `target` (or, with none, into whatever window has
    /// the focus when the paste is posted), after the insertions still under
    /// way. Returns before the paste.
    /// `afterPaste` runs on the main thread once the paste keystroke has been
    /// posted, or, without the permission, once the user has been told to
    /// paste by hand: whatever would take the focus (an alert) waits for it.
    void insert(const std::string& text, const std::optional<RunningApplication>& target,
                std::function<void()> afterPaste = {});

    /// Posts the paste keystroke.
    void pressCommandV();

    /// Asks for the permission to post keystrokes and tells the user that the
    /// text is on the clipboard. Returns when the alert is closed.
    void promptForAccessibility();

private:
    struct Insertion {
        std::string text;
        std::optional<RunningApplication> target;
        std::function<void()> afterPaste;
    };
    /// The insertions waiting for the one under way; shared with the delayed
    /// jobs, which may run after the inserter is gone. The jobs wait in the
    /// main-thread executor, so the queue refers to the executor weakly:
    /// owning it would make a cycle that keeps both alive forever whenever a
    /// job never runs.
    struct Queue {
        Backends backends; ///< without the main thread
        std::weak_ptr<MainThreadExecutor> mainThread;
        bool busy = false;
        std::deque<Insertion> waiting;
    };
    static void run(const std::shared_ptr<Queue>& queue, Insertion insertion);
    /// Brings `target`, when there is one, back to the front with the focus.
    static void reactivate(Backends& backends, const std::optional<RunningApplication>& target);
    /// Posts the keystroke once `target` has the focus (or `waited` reaches
    /// the limit), then lets the next insertion go after the paste delay.
    static void pasteWhenFocused(const std::shared_ptr<Queue>& queue,
                                 std::optional<RunningApplication> target,
                                 std::function<void()> afterPaste,
                                 std::chrono::milliseconds waited);
    static void paste(const std::shared_ptr<Queue>& queue, std::function<void()> afterPaste);
    static void next(const std::shared_ptr<Queue>& queue);
    static void promptForAccessibility(Backends& backends);

    std::shared_ptr<MainThreadExecutor> mainThread_;
    std::shared_ptr<Queue> queue_;
};

} // namespace halvex
