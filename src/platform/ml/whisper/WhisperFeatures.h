#pragma once
// The names of the Whisper stages' inputs and outputs: the contract between
// the runtime, which declares them in each stage's manifest and reads and
// writes them in its predictions, and the engine, which feeds and reads them.
// Each name is written here alone, as an identifier spelled as the name, so
// that lists of features (the text decoder's inputs) can name a feature and
// its field with one word.

namespace platform::ml::features {

// The mel spectrogram: 16 kHz samples in, the log-mel spectrogram out.
inline constexpr const char* audio = "audio";
inline constexpr const char* melspectrogram_features = "melspectrogram_features";

// The audio encoder's output.
inline constexpr const char* encoder_output_embeds = "encoder_output_embeds";

// The text decoder, one token a step, its key-value cache kept by the caller.
inline constexpr const char* input_ids = "input_ids";
inline constexpr const char* cache_length = "cache_length";
inline constexpr const char* key_cache = "key_cache";
inline constexpr const char* value_cache = "value_cache";
inline constexpr const char* kv_cache_update_mask = "kv_cache_update_mask";
inline constexpr const char* decoder_key_padding_mask = "decoder_key_padding_mask";
inline constexpr const char* logits = "logits";
inline constexpr const char* key_cache_updates = "key_cache_updates";
inline constexpr const char* value_cache_updates = "value_cache_updates";
inline constexpr const char* alignment_heads_weights = "alignment_heads_weights";

// The optional cache prefill: task and language in, the prompt's cache out.
inline constexpr const char* task = "task";
inline constexpr const char* language = "language";
inline constexpr const char* key_cache_prefill = "key_cache_prefill";
inline constexpr const char* value_cache_prefill = "value_cache_prefill";

} // namespace platform::ml::features
