/*
 * Free functions that forward to the process-wide HubApi::shared() client, passing revision "main"
 * wherever they pass a revision. A repository given as a string id goes to HubApi's id overloads.
 */
#pragma once
// Conveniences over the shared hub client (HubApi::shared()), always at
// revision "main"; a repository given by its id is a model repository.

#include "hub/HubApi.h"

namespace hub::Hub {

inline std::vector<std::string> getFilenames(const Repo& repo,
                                             const std::vector<std::string>& globs) {
    return HubApi::shared().getFilenames(repo, "main", globs);
}
// Unlike the other id overloads, no revision is passed, so this HubApi overload decides which one
// is used.
inline std::vector<std::string> getFilenames(const std::string& repoId,
                                             const std::vector<std::string>& globs) {
    return HubApi::shared().getFilenames(repoId, globs);
}

/// The account of `token`, asked with a client built for that token.
inline Config whoami(const std::string& token) {
    // A fresh client is built with its first argument empty and this token, so the shared client's
    // own token plays no part.
    return HubApi(std::nullopt, token).whoami();
}

inline FileMetadata getFileMetadata(const std::string& fileURL) {
    return HubApi::shared().getFileMetadata(fileURL);
}
inline std::vector<FileMetadata> getFileMetadata(const Repo& repo,
                                                 const std::vector<std::string>& globs) {
    return HubApi::shared().getFileMetadata(repo, "main", globs);
}
inline std::vector<FileMetadata> getFileMetadata(const std::string& repoId,
                                                 const std::vector<std::string>& globs) {
    return HubApi::shared().getFileMetadata(repoId, "main", globs);
}
// Takes a single glob, such as a string literal or std::string, and forwards it as it is instead
// of in a vector.
template <class Glob>
requires std::convertible_to<const Glob&, std::string_view> std::vector<FileMetadata>
getFileMetadata(const Repo& repo, const Glob& glob) {
    return HubApi::shared().getFileMetadata(repo, "main", glob);
}
template <class Glob>
requires std::convertible_to<const Glob&, std::string_view> std::vector<FileMetadata>
getFileMetadata(const std::string& repoId, const Glob& glob) {
    return HubApi::shared().getFileMetadata(repoId, "main", glob);
}

// Returns the local path from HubApi's snapshot; an empty handler is the default.
inline std::filesystem::path snapshot(const Repo& repo, const std::vector<std::string>& globs,
                                      const HubApi::ProgressHandler& progressHandler = {}) {
    return HubApi::shared().snapshot(repo, "main", globs, progressHandler);
}
inline std::filesystem::path snapshot(const std::string& repoId,
                                      const std::vector<std::string>& globs,
                                      const HubApi::ProgressHandler& progressHandler = {}) {
    return HubApi::shared().snapshot(repoId, "main", globs, progressHandler);
}

} // namespace hub::Hub
