#pragma once
// Carries a dictation from the first press of the hotkey to the inserted
// text: records the microphone, has the recording transcribed, shows the text
// in the result window, optionally sends it through the AI model, inserts the
// final text into the window that had the focus when the recording began and
// appends a record to the store.
//
// Everything here runs on the main thread; transcriptions, AI requests and
// the writes of the record store (which may wait for another copy of the
// application) run on the background executor and hand their results back
// to the main thread. Each dictation keeps its own target window and
// timings, because its result window may still be open while the next
// dictation records.

#include "halvex_zovuruv/core/Clock.h"
#include "halvex_zovuruv/core/DictationState.h"
#include "halvex_zovuruv/core/RunningApplication.h"
#include "halvex_zovuruv/core/TextInserter.h"
#include "halvex_zovuruv/core/ports/AlertPresenting.h"
#include "halvex_zovuruv/core/ports/AudioRecording.h"
#include "halvex_zovuruv/core/ports/BackgroundExecutor.h"
#include "halvex_zovuruv/core/ports/MainThreadExecutor.h"
#include "halvex_zovuruv/core/ports/RecordStoring.h"
#include "halvex_zovuruv/core/ports/ResultPresenting.h"
#include "halvex_zovuruv/core/ports/SpeechTranscribing.h"
#include "halvex_zovuruv/core/ports/TextProcessor.h"
#include "halvex_zovuruv/core/ports/Workspace.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace halvex {

class DictationController : public std::enable_shared_from_this<DictationController> {
public:
    struct Components {
        std::shared_ptr<AudioRecording> recorder;
        std::shared_ptr<SpeechTranscribing> transcriber;
        std::shared_ptr<TextInserter> inserter;
        std::shared_ptr<ResultPresenting> resultWindow;
        std::shared_ptr<TextProcessor> processor;
        std::shared_ptr<RecordStoring> records;
        std::shared_ptr<AlertPresenting> alerts;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<MainThreadExecutor> mainThread;
        std::shared_ptr<BackgroundExecutor> background;
        std::shared_ptr<Clock> clock;
    };

    /// Samples per second of a recording.
    static constexpr double kSampleRate = 16000;

    /// Background jobs keep the controller alive, so it is always shared.
    static std::shared_ptr<DictationController> create(Components components);

    /// Called on the main thread with the new state after every change.
    std::function<void(DictationState)> onStateChange;

    /// recording or transcribing while a recording is under way, else
    /// processing while an AI request runs, else idle.
    DictationState state() const;

    /// The user's one action: starts a recording when idle, stops it when
    /// recording, and is ignored while a transcription or an AI request runs.
    void toggle();

    /// Starts loading the speech engine in the background; a failure is
    /// dropped (the first dictation tries again and reports it).
    void preloadModel();

    /// What quitting the application calls on the main thread once its
    /// event loop has ended: the AI requests under way are cancelled (they
    /// end within about a second), a record write waiting for the store's
    /// lock gives up its wait, and each of their dictations is kept in
    /// the record store as the text without AI processing, since its answer
    /// would have nowhere to go; the quit writes what the store keeps once
    /// the background jobs have ended. Whatever a cancelled request hands
    /// back later is dropped.
    void quit();

    /// What quitting calls once the background jobs have ended: each
    /// transcription that finished after the event loop stopped taking its
    /// result (the user quit while it ran) is kept in the record store as
    /// its text, not pasted, since the window it was for is gone, for the
    /// quit's last write. An empty transcript is not recorded, as it never
    /// is.
    void recordTranscriptsLeftAtQuit();

private:
    /// What belongs to one dictation, from its start to its record.
    struct Dictation {
        std::optional<RunningApplication> target; ///< focused when the recording started
        double recordingSeconds = 0;
        double transcriptionSeconds = 0;
    };

    /// The steps of the recording pipeline: idle, recording or transcribing.
    enum class Pipeline { idle, recording, transcribing };

    explicit DictationController(Components components);

    void start();
    void stop();
    /// The microphone of recording number `recording` stopped delivering:
    /// the recording ends, its samples are dropped and the user is told.
    void microphoneFailed(uint64_t recording, const std::string& reason);
    void presentResult(const std::string& text, const Dictation& dictation);
    /// A transcript handed over from the background to the main thread.
    struct Transcript {
        std::string text;
        Dictation dictation;
    };
    /// Takes transcript number `recording` off the hand-over list; none when
    /// recordTranscriptsLeftAtQuit() has taken it. Any thread.
    std::optional<Transcript> takeTranscript(uint64_t recording);
    void carryOut(const ResultChoice& choice, const std::string& text, const Dictation& dictation);
    void processAndInsert(const std::string& text, const Dictation& dictation);
    void translateAndInsert(const std::string& text, const std::string& language,
                            const Dictation& dictation);
    /// Runs an AI request in the background, then inserts and records its
    /// answer, or on failure the original text and, after the paste, the alert
    /// "<failurePrefix><error><failureSuffix>".
    void runAI(const std::string& text, const Dictation& dictation,
               std::function<std::string(TextProcessor&, const std::string&)> request,
               std::string failurePrefix, std::string failureSuffix);
    /// A dictation whose AI request has not come back yet.
    struct AwaitingAI {
        std::string text; ///< what was sent, inserted should the request fail
        Dictation dictation;
    };
    /// Takes the dictation of AI request `request` off the waiting list; none
    /// when quit() has already recorded it.
    std::optional<AwaitingAI> takeAwaitingAI(uint64_t request);
    void insertAndRecord(const std::string& text, const Dictation& dictation, bool aiProcessed,
                         std::function<void()> afterPaste = {});
    /// Keeps the record of `text` in the store and has it written in the
    /// background; a first failure of a spell comes back to the main thread
    /// as the message to `notSaved`, when given.
    void record(const std::string& text, const Dictation& dictation, bool aiProcessed,
                std::function<void(std::string)> notSaved);
    void showError(const std::string& message, const std::string& headline = "Corvane Zovuruv");

    /// Moves the pipeline or the AI count and tells onStateChange when the
    /// published state changed.
    void update(std::function<void()> change);

    Components c_;
    Pipeline pipeline_ = Pipeline::idle;
    /// The AI requests under way by number; the state is processing while
    /// there is one.
    std::map<uint64_t, AwaitingAI> awaitingAI_;
    uint64_t aiRequests_ = 0; ///< the number of the latest AI request
    std::stop_source
        quitting_;            ///< installed for every AI request and record write; quit() stops it
    Dictation current_;       ///< the dictation being recorded
    uint64_t recordings_ = 0; ///< the number of the latest recording
    /// Transcripts finished in the background, by recording number, until
    /// the main thread presents them (or the quit records them): the one
    /// piece of state the background jobs touch.
    std::mutex transcriptsMutex_;
    std::map<uint64_t, Transcript> transcripts_;
};

} // namespace halvex
