/*
 * Tests WhisperError as a value. Two errors are equal only when both kind and message match. The
 * description and what() both return the message. Each kind has a factory and a name. Reading
 * errorDescription writes a log line every time, while building the error or reading message()
 * writes nothing. The logging test points the shared tessary logger at a local vector and then
 * puts back its level and callback.
 */
#include "murmex/base/WhisperError.h"

#include "tessary_core/Logging.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using murmex::WhisperError;

TEST(WhisperErrorTest, EqualityComparesCaseAndMessage) {
    EXPECT_EQ(WhisperError::transcriptionFailed("Mel output is nil"),
              WhisperError::transcriptionFailed("Mel output is nil"));
    EXPECT_NE(WhisperError::transcriptionFailed("Mel output is nil"),
              WhisperError::transcriptionFailed("Encoder output is nil"));
    // The message is the same here, so the difference in kind alone makes the errors unequal.
    EXPECT_NE(WhisperError::decodingFailed("Decoding failed"),
              WhisperError::transcriptionFailed("Decoding failed"));
}

TEST(WhisperErrorTest, DescriptionIsTheMessage) {
    WhisperError error = WhisperError::loadAudioFailed("Resource path does not exist /nope.wav");
    EXPECT_EQ(error.errorDescription(), "Resource path does not exist /nope.wav");
    EXPECT_STREQ(error.what(), "Resource path does not exist /nope.wav");
    EXPECT_EQ(error.kind(), WhisperError::Kind::loadAudioFailed);
    // kindName turns a Kind into its name as a C string.
    EXPECT_STREQ(WhisperError::kindName(error.kind()), "loadAudioFailed");
}

TEST(WhisperErrorTest, EveryCaseHasItsFactoryAndName) {
    using Kind = WhisperError::Kind;
    struct Case {
        WhisperError error;
        Kind kind;
        const char* name;
    };
    // Each row pairs a factory with the Kind it must produce and that Kind's name, so one loop
    // checks both directions.
    const Case cases[] = {
        {WhisperError::tokenizerUnavailable(), Kind::tokenizerUnavailable, "tokenizerUnavailable"},
        {WhisperError::modelsUnavailable(), Kind::modelsUnavailable, "modelsUnavailable"},
        {WhisperError::prefillFailed("m"), Kind::prefillFailed, "prefillFailed"},
        {WhisperError::audioProcessingFailed("m"), Kind::audioProcessingFailed,
         "audioProcessingFailed"},
        {WhisperError::decodingLogitsFailed("m"), Kind::decodingLogitsFailed,
         "decodingLogitsFailed"},
        {WhisperError::segmentingFailed("m"), Kind::segmentingFailed, "segmentingFailed"},
        {WhisperError::loadAudioFailed("m"), Kind::loadAudioFailed, "loadAudioFailed"},
        {WhisperError::prepareDecoderInputsFailed("m"), Kind::prepareDecoderInputsFailed,
         "prepareDecoderInputsFailed"},
        {WhisperError::transcriptionFailed("m"), Kind::transcriptionFailed, "transcriptionFailed"},
        {WhisperError::decodingFailed("m"), Kind::decodingFailed, "decodingFailed"},
        {WhisperError::microphoneUnavailable("m"), Kind::microphoneUnavailable,
         "microphoneUnavailable"},
        {WhisperError::initializationError("m"), Kind::initializationError, "initializationError"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.name;
        EXPECT_STREQ(WhisperError::kindName(c.kind), c.name);
    }
    // The two factories that take no argument supply fixed messages.
    EXPECT_EQ(WhisperError::tokenizerUnavailable().message(), "Tokenizer is unavailable");
    EXPECT_EQ(WhisperError::modelsUnavailable().message(), "Models are unavailable");
}

TEST(WhisperErrorTest, ReadingTheDescriptionLogsItAtErrorLevelEachTime) {
    auto& logging = tessary::Logging::shared();
    // The level is saved so the shared logger can be put back as it was for the tests that follow.
    auto previousLevel = logging.logLevel();
    std::vector<std::string> lines;
    logging.setLogLevel(tessary::Logging::LogLevel::error);
    // The callback holds a reference to the local vector, so it has to be removed before the test
    // ends.
    logging.setLoggingCallback([&](const std::string& line) { lines.push_back(line); });

    WhisperError error = WhisperError::decodingFailed("Decoding failed");
    EXPECT_TRUE(lines.empty()); // making the error logs nothing
    (void)error.errorDescription();
    (void)error.errorDescription();
    // message() returns the same text as errorDescription() but adds no log line.
    EXPECT_EQ(error.message(), "Decoding failed"); // the plain message does not log

    // The callback and level are reset before the ASSERT below, because a failing ASSERT returns
    // at once and would leave the logger pointing at a vector that no longer exists.
    logging.setLoggingCallback({});
    logging.setLogLevel(previousLevel);
    // Two reads of the description give exactly two lines, so the description is logged on every
    // read and not only the first.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Decoding failed"), std::string::npos);
}
