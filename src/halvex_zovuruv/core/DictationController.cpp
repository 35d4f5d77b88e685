/*
 * Runs each dictation on the main thread as a chain of steps: start() opens the microphone and
 * notes the target window, and stop() hands the samples to a background transcription. The
 * finished transcript comes back through the mutex-guarded transcripts_ map and a main-thread post
 * to presentResult(), which shows the result window. The window's choice goes through carryOut()
 * either straight to insertAndRecord() or through runAI() first. The published state is derived
 * from pipeline_ and awaitingAI_, and every change to either goes through update() so
 * onStateChange fires. Recordings and AI requests are numbered, so a result that arrives after a
 * quit, or for a recording that has ended, is recognised and dropped.
 */
#include "halvex_zovuruv/core/DictationController.h"

#include "halvex_zovuruv/core/ErrorText.h"
#include "halvex_zovuruv/core/Log.h"
#include "platform/system/Cancellation.h"

#include <algorithm>
#include <fmt/format.h>

namespace halvex {

// The constructor is private, so make_shared cannot reach it; a plain new inside a shared_ptr
// still lets shared_from_this() work in the background jobs.
std::shared_ptr<DictationController> DictationController::create(Components components) {
    return std::shared_ptr<DictationController>(new DictationController(std::move(components)));
}

DictationController::DictationController(Components components) : c_(std::move(components)) {}

// The pipeline takes precedence over waiting AI requests: recording while an AI answer is pending
// reports recording, so a press still stops the recording.
DictationState DictationController::state() const {
    switch (pipeline_) {
    case Pipeline::recording:
        return DictationState::recording;
    case Pipeline::transcribing:
        return DictationState::transcribing;
    case Pipeline::idle:
        break;
    }
    // With the pipeline idle, the state is processing while at least one AI request is listed.
    return awaitingAI_.empty() ? DictationState::idle : DictationState::processing;
}

// Compares the derived state before and after the change. Adding a second AI request while one is
// waiting leaves it at processing, so no callback fires.
void DictationController::update(std::function<void()> change) {
    const DictationState before = state();
    change();
    const DictationState after = state();
    if (after != before && onStateChange) onStateChange(after);
}

void DictationController::toggle() {
    Log::write("toggle called; current state = " + std::string(toString(state())));
    switch (state()) {
    case DictationState::idle:
        start();
        break;
    case DictationState::recording:
        stop();
        break;
    case DictationState::transcribing:
    case DictationState::processing:
        break; // the press is dropped
    }
}

void DictationController::preloadModel() {
    auto transcriber = c_.transcriber;
    c_.background->run([transcriber] {
        try {
            transcriber->loadModel();
        } catch (...) {
            // The first dictation loads again and reports the failure.
        }
    });
}

void DictationController::start() {
    // The microphone opens before anything else: the user starts speaking
    // right after the press, and whatever runs first delays the first sample.
    const uint64_t recording = ++recordings_;
    std::weak_ptr<DictationController> weak = weak_from_this();
    // The recorder may report from its own thread. The report is posted to the main thread, and
    // the weak pointer means a report that arrives late does not keep the controller alive.
    auto failed = [weak, mainThread = c_.mainThread, recording](const std::string& reason) {
        mainThread->post([weak, recording, reason] {
            if (auto self = weak.lock()) self->microphoneFailed(recording, reason);
        });
    };
    try {
        c_.recorder->start(std::move(failed));
    } catch (...) {
        const auto error = std::current_exception();
        Log::write("recording start FAILED: " + errorText(error, ErrorTextForm::debug));
        showError("Не удалось начать запись: " + errorText(error, ErrorTextForm::localized) +
                  "\nПроверь, что звуковой сервер видит микрофон: он должен быть устройством "
                  "ввода по умолчанию в настройках звука.");
        // On a failed start the pipeline is never moved, so the state stays idle and the next
        // press tries again.
        return;
    }
    // The window the user works in now is where the text will go.
    auto target = c_.workspace->frontmostApplication();
    Log::write("target app for insertion: " +
               (target && target->localizedName ? *target->localizedName : std::string("nil")));
    // Timings start at zero; stop() and the transcription fill them in on a copy.
    current_ = Dictation{std::move(target), 0, 0};
    update([&] { pipeline_ = Pipeline::recording; });
    Log::write("recording started");
}

void DictationController::microphoneFailed(uint64_t recording, const std::string& reason) {
    // Only the recording under way counts: a report that was still queued
    // when the user stopped it is stale.
    if (pipeline_ != Pipeline::recording || recording != recordings_) return;
    const std::vector<float> samples = c_.recorder->stop();
    update([&] { pipeline_ = Pipeline::idle; });
    Log::write("recording FAILED: " + reason + "; dropped " + std::to_string(samples.size()) +
               " samples");
    showError("Микрофон пропал во время записи. Запись остановлена, ничего не вставлено.\n"
              "Проверь, что звуковой сервер работает и видит микрофон, и начни диктовку заново.");
}

void DictationController::stop() {
    std::vector<float> samples = c_.recorder->stop();
    // A copy is taken so that the next start() can overwrite current_ while this dictation is
    // still being transcribed or shown.
    Dictation dictation = current_;
    // At 16000 samples per second, 48000 samples give a recording of 3.0 s.
    dictation.recordingSeconds = static_cast<double>(samples.size()) / kSampleRate;
    update([&] { pipeline_ = Pipeline::transcribing; });
    Log::write("recording stopped; captured " + std::to_string(samples.size()) + " samples");

    // The job holds a strong reference, so the controller stays alive until the transcription
    // reports. recordings_ is copied now, so the number matches this recording.
    c_.background->run([self = shared_from_this(), samples = std::move(samples), dictation,
                        recording = recordings_]() mutable {
        const auto t0 = self->c_.clock->monotonicNow();
        try {
            std::string text = self->c_.transcriber->transcribe(samples);
            const std::chrono::duration<double> elapsed = self->c_.clock->monotonicNow() - t0;
            Log::write(fmt::format("transcribed in {:.2f}s: \"{}\"", elapsed.count(), text));
            dictation.transcriptionSeconds = elapsed.count();
            // Parked where a quit finds it should the main thread no
            // longer take what is posted to it.
            {
                std::lock_guard lock(self->transcriptsMutex_);
                // The transcript is stored under its recording number before the post, so a quit
                // that swaps the map away still finds and records it.
                self->transcripts_.emplace(recording, Transcript{std::move(text), dictation});
            }
            self->c_.mainThread->post([self, recording] {
                // When the quit has already taken the transcript, nothing is presented.
                if (const auto transcript = self->takeTranscript(recording))
                    self->presentResult(transcript->text, transcript->dictation);
            });
        } catch (...) {
            const auto error = std::current_exception();
            Log::write("transcription FAILED: " + errorText(error, ErrorTextForm::debug));
            std::string message =
                "Ошибка распознавания: " + errorText(error, ErrorTextForm::localized);
            self->c_.mainThread->post([self, message = std::move(message)] {
                // A failed transcription returns the pipeline to idle before the alert is queued.
                self->update([&] { self->pipeline_ = Pipeline::idle; });
                self->showError(message);
            });
        }
    });
}

std::optional<DictationController::Transcript>
DictationController::takeTranscript(uint64_t recording) {
    std::lock_guard lock(transcriptsMutex_);
    // extract removes the entry under the lock, so either the main thread or the quit gets each
    // transcript, never both.
    auto node = transcripts_.extract(recording);
    if (!node) return std::nullopt;
    return std::move(node.mapped());
}

void DictationController::presentResult(const std::string& text, const Dictation& dictation) {
    // The pipeline returns to idle before the window appears, so a new recording can start while
    // this result window is still open.
    update([&] { pipeline_ = Pipeline::idle; });
    if (text.empty()) {
        showError("Речь не распознана. Попробуй ещё раз.");
        return;
    }
    // The three most recent transcripts, newest first.
    std::vector<DictationRecord> all = c_.records->loadAll();
    const size_t shown = std::min<size_t>(3, all.size());
    // The stored records are read from the back: with five records, the last three come out in
    // reverse order; with one, only it.
    std::vector<DictationRecord> previous(all.rbegin(), all.rbegin() + static_cast<long>(shown));

    // The window holds the controller weakly: an answer that comes after the
    // controller is gone is dropped, and no cycle keeps either alive.
    std::weak_ptr<DictationController> weak = weak_from_this();
    c_.resultWindow->present(
        text, previous, [weak, dictation](const ResultChoice& choice, const std::string& edited) {
            if (auto self = weak.lock()) self->carryOut(choice, edited, dictation);
        });
}

void DictationController::carryOut(const ResultChoice& choice, const std::string& text,
                                   const Dictation& dictation) {
    switch (choice.kind) {
    case ResultChoice::Kind::insert:
        // The text passed in is the one from the window, which may have been edited; it is
        // inserted without AI processing.
        insertAndRecord(text, dictation, false);
        break;
    case ResultChoice::Kind::ai:
        processAndInsert(text, dictation);
        break;
    case ResultChoice::Kind::translate:
        translateAndInsert(text, choice.language, dictation);
        break;
    case ResultChoice::Kind::cancel:
        break; // dropped, nothing recorded
    }
}

void DictationController::processAndInsert(const std::string& text, const Dictation& dictation) {
    runAI(
        text, dictation,
        [](TextProcessor& processor, const std::string& input) { return processor.process(input); },
        "ИИ-обработка не удалась: ", "\nВставляю текст без обработки.");
}

void DictationController::translateAndInsert(const std::string& text, const std::string& language,
                                             const Dictation& dictation) {
    runAI(
        text, dictation,
        [language](TextProcessor& processor, const std::string& input) {
            // The language is captured by value, so it outlives the window's choice.
            return processor.translate(input, language);
        },
        "Перевод не удался: ", "\nВставляю оригинал.");
}

void DictationController::runAI(
    const std::string& text, const Dictation& dictation,
    std::function<std::string(TextProcessor&, const std::string&)> request,
    std::string failurePrefix, std::string failureSuffix) {
    // Adding the entry through update() moves an idle state to processing.
    const uint64_t number = ++aiRequests_;
    update([&] { awaitingAI_.emplace(number, AwaitingAI{text, dictation}); });
    // The cancellation token is taken from quitting_ now, so a later quit() stops this request
    // through the CancellationScope.
    c_.background->run([self = shared_from_this(), number, text, request = std::move(request),
                        cancel = quitting_.get_token(), failurePrefix = std::move(failurePrefix),
                        failureSuffix = std::move(failureSuffix)] {
        try {
            std::string answer;
            {
                // The request's transfer looks at this token: quit() ends it.
                const platform::system::CancellationScope scope(cancel);
                answer = request(*self->c_.processor, text);
            }
            self->c_.mainThread->post([self, number, answer = std::move(answer)] {
                const auto awaiting = self->takeAwaitingAI(number);
                // Nothing to do when quit() has already recorded this dictation; the answer is
                // dropped.
                if (!awaiting) return;
                self->insertAndRecord(answer, awaiting->dictation, true);
            });
        } catch (...) {
            std::string message = failurePrefix +
                                  errorText(std::current_exception(), ErrorTextForm::localized) +
                                  failureSuffix;
            self->c_.mainThread->post([self, number, message = std::move(message)] {
                const auto awaiting = self->takeAwaitingAI(number);
                if (!awaiting) return;
                // The alert would take the focus from the target window: it
                // waits until the paste has been posted.
                self->insertAndRecord(awaiting->text, awaiting->dictation, false,
                                      [self, message] { self->showError(message); });
            });
        }
    });
}

std::optional<DictationController::AwaitingAI>
DictationController::takeAwaitingAI(uint64_t request) {
    std::optional<AwaitingAI> taken;
    // Removal goes through update(), so the state drops back to idle once the last request is
    // taken.
    update([&] {
        if (auto node = awaitingAI_.extract(request)) taken = std::move(node.mapped());
    });
    return taken;
}

void DictationController::quit() {
    // The stop is requested first, so requests and record writes in flight see the cancellation
    // before their dictations are taken away.
    quitting_.request_stop();
    std::map<uint64_t, AwaitingAI> awaiting;
    // Swapping inside update() empties the list and publishes the change of state in one step.
    update([&] { awaiting.swap(awaitingAI_); });
    for (const auto& [number, dictation] : awaiting) {
        Log::write("quit: AI request cancelled; the text is recorded without AI processing");
        // Kept: the quit writes what is kept once the background has ended.
        c_.records->keep(dictation.text, dictation.dictation.recordingSeconds,
                         dictation.dictation.transcriptionSeconds, false);
    }
}

void DictationController::record(const std::string& text, const Dictation& dictation,
                                 bool aiProcessed, std::function<void(std::string)> notSaved) {
    // The record is kept in the store at once on the main thread; only the write waits in the
    // background.
    c_.records->keep(text, dictation.recordingSeconds, dictation.transcriptionSeconds, aiProcessed);
    // The write may wait for another copy of the application that holds the
    // store (two seconds when that copy is stopped): never on this thread,
    // and no longer than until a quit, which writes what is left itself.
    c_.background->run([records = c_.records, mainThread = c_.mainThread,
                        notSaved = std::move(notSaved), quitting = quitting_.get_token()] {
        RecordOutcome outcome;
        {
            const platform::system::CancellationScope scope(quitting);
            outcome = records->writeKept();
        }
        // Only a new failure is reported, and only when the caller gave a notSaved callback.
        if (!outcome.newFailure || !notSaved) return;
        std::string message = "Текст вставлен, но в историю не записан. " +
                              outcome.newFailure->localizedDescription() +
                              " Пока приложение открыто, диктовки хранятся в памяти и попадут в "
                              "историю, как только запись снова удастся.";
        mainThread->post([notSaved, message = std::move(message)] { notSaved(message); });
    });
}

void DictationController::recordTranscriptsLeftAtQuit() {
    std::map<uint64_t, Transcript> left;
    {
        std::lock_guard lock(transcriptsMutex_);
        // The swap empties the map under the lock, so a takeTranscript() that runs later finds
        // nothing.
        left.swap(transcripts_);
    }
    for (const auto& [recording, transcript] : left) {
        // An empty transcript is skipped, as presentResult() never records one either.
        if (transcript.text.empty()) continue;
        Log::write("quit: the transcription ended after the quit; its text is recorded, not "
                   "pasted");
        c_.records->keep(transcript.text, transcript.dictation.recordingSeconds,
                         transcript.dictation.transcriptionSeconds, false);
    }
}

void DictationController::insertAndRecord(const std::string& text, const Dictation& dictation,
                                          bool aiProcessed, std::function<void()> afterPaste) {
    // An alert that the history was not saved waits until the paste has
    // been posted, as every alert after an insertion does: the paste comes
    // after this function has returned, and the store's answer from the
    // background, before or after it.
    struct AfterInsert {
        bool pasted = false;
        std::optional<std::string> notSaved;
    };
    // The shared flag lets whichever of the two callbacks runs second show the history alert. Each
    // of them checks the other's result, so the alert appears once, after the paste.
    auto after = std::make_shared<AfterInsert>();
    auto self = shared_from_this();
    c_.inserter->insert(text, dictation.target, [self, afterPaste = std::move(afterPaste), after] {
        // The caller's alert, such as an AI failure, runs before any alert about the history.
        if (afterPaste) afterPaste();
        after->pasted = true;
        if (after->notSaved) self->showError(*after->notSaved, "История не сохранена");
    });
    record(text, dictation, aiProcessed, [self, after](std::string message) {
        after->notSaved = std::move(message);
        if (after->pasted) self->showError(*after->notSaved, "История не сохранена");
    });
}

// The headline defaults to the one in the declaration and is replaced only for the history alert.
void DictationController::showError(const std::string& message, const std::string& headline) {
    // Queued, so whatever the caller does next happens before the alert.
    c_.mainThread->post([alerts = c_.alerts, message, headline] {
        alerts->show(Alert{headline, message, Alert::Style::warning});
    });
}

} // namespace halvex
