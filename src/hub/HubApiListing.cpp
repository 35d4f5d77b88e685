// Listing a repository's files and the account query.

#include "hub/HubApi.h"
#include "hub/YYJSONParser.h"
#include "platform/system/Glob.h"

#include <unordered_set>

namespace hub {

namespace {

// Any parse failure becomes a bare HubClientError::parse, without the parser's detail.
Config parseBody(const std::string& body) {
    try {
        // Texts are kept whole, so that a file name holding a NUL is refused
        // rather than fetched under the name cut short before it.
        YYJSONParser::Options options;
        options.keepTextAfterNul = true;
        return YYJSONParser::parseToConfig(body, options);
    } catch (const YYJSONParser::ParseError&) {
        throw HubClientError::parse();
    }
}

} // namespace

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::string& revision,
                                              const std::vector<std::string>& globs) const {
    // endpoint/api/<type>/<id>/revision/<revision>; the id goes in through appendingPath and so
    // can span several segments.
    const auto url = endpointURL()
                         .appendingPathComponent("api")
                         .appendingPathComponent(rawValue(repo.type))
                         .appendingPath(repo.id)
                         .appendingPathComponent("revision")
                         .appendingPathComponent(revision);
    const auto [body, response] = httpGet(url.string());
    const Config answer = parseBody(body);
    // The answer must be an object with a "siblings" array; anything else fails the whole listing.
    const Config::Array* siblings = answer["siblings"].array();
    if (!answer.dictionary() || !siblings) throw HubClientError::parse();

    std::vector<std::string> names;
    names.reserve(siblings->size());
    for (const Config& sibling : *siblings) {
        auto name = sibling["rfilename"].string();
        // One entry without a string "rfilename", or with a name checkRelativeName refuses, fails
        // the whole listing.
        if (!sibling.dictionary() || !name) throw HubClientError::parse();
        checkRelativeName(*name, "file name from the listing");
        names.push_back(std::move(*name));
    }
    // No globs means every name, in listing order.
    if (globs.empty()) return names;

    // Each matching name once, in the listing's order.
    std::vector<std::string> matching;
    std::unordered_set<std::string> seen;
    // Ordered by glob first, then by listing order within each glob. With globs {"*.json",
    // "config.*"} and names [config.json, a.json, config.yaml], the result is config.json, a.json,
    // config.yaml.
    for (const std::string& glob : globs)
        for (const std::string& name : names)
            if (platform::system::globMatches(glob, name) && seen.insert(name).second)
                matching.push_back(name);
    return matching;
}

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::string& glob) const {
    // These forms default to revision "main", and the id-only forms also to RepoType::models.
    return getFilenames(repo, "main", std::vector<std::string>{glob});
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId,
                                              const std::vector<std::string>& globs) const {
    return getFilenames(Repo{repoId, RepoType::models}, "main", globs);
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId,
                                              const std::string& glob) const {
    return getFilenames(Repo{repoId, RepoType::models}, "main", std::vector<std::string>{glob});
}

Config HubApi::whoami() const {
    // Only an absent token is refused here; an empty one passes and the request goes out without
    // an Authorization header.
    if (!qnToken) throw HubClientError::authorizationRequired();
    const auto url =
        endpointURL().appendingPathComponent("api").appendingPathComponent("whoami-v2");
    const auto [body, response] = httpGet(url.string());
    Config answer = parseBody(body);
    if (!answer.dictionary()) throw HubClientError::parse();
    return answer;
}

} // namespace hub
