/*
 * Reads and writes model.json, the description of a model folder. read() checks that the folder
 * exists and that the file can be read, parses the JSON with yyjson, and checks the format tag and
 * version. It then reads kind, inputs, outputs, the optional hyperParameters and the weights list,
 * turning any problem into a ModelError that names the file. Small helpers read integers, strings,
 * shapes and element types and enforce the shared bounds. integer() and weight() look values up in
 * a parsed manifest, and toJson() writes the same fields back out as two-space-indented JSON.
 */
#include "platform/ml/ModelManifest.h"

#include "platform/ml/ModelError.h"
#include "platform/system/ReadFile.h"
#include "platform/system/SystemError.h"

#include <limits>
#include <memory>
#include <set>
#include <yyjson.h>

namespace platform::ml {

namespace {

// These deleters let unique_ptr free the yyjson documents on every exit path, including when
// fail() throws partway through parsing.
struct DocumentDeleter {
    void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};
struct MutableDocumentDeleter {
    void operator()(yyjson_mut_doc* doc) const { yyjson_mut_doc_free(doc); }
};

// Being [[noreturn]] lets callers end a value-returning path with fail(), as readInteger does on
// its last line.
[[noreturn]] void fail(const std::filesystem::path& file, const std::string& problem) {
    throw ModelError(ModelError::Kind::invalidFormat,
                     "Invalid model file " + file.string() + ": " + problem);
}

// yyjson stores non-negative integers as unsigned, so a uint must fit int64_t; e.g. 2^63 is
// rejected as too large. Reals, strings and the null from a missing key are not integers and fail.
int64_t readInteger(yyjson_val* value, const std::filesystem::path& file, const std::string& what) {
    if (yyjson_is_uint(value)) {
        uint64_t v = yyjson_get_uint(value);
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            fail(file, what + " is too large");
        return static_cast<int64_t>(v);
    }
    if (yyjson_is_sint(value)) return yyjson_get_sint(value);
    fail(file, what + " must be an integer");
}

// A missing key gives null, which is not a string, so missing and wrongly typed keys share one
// error. The stored length is used, so text containing zero bytes is kept whole.
std::string readString(yyjson_val* object, const char* key, const std::filesystem::path& file,
                       const std::string& where) {
    yyjson_val* value = yyjson_obj_get(object, key);
    if (!yyjson_is_str(value)) fail(file, where + " lacks the text \"" + key + "\"");
    return std::string(yyjson_get_str(value), yyjson_get_len(value));
}

// Each dimension must lie in 1 to 2^40, there must be 1 to 8 of them, and their product must stay
// at most 2^40.
std::vector<int64_t> readShape(yyjson_val* object, const std::filesystem::path& file,
                               const std::string& where) {
    yyjson_val* shape = yyjson_obj_get(object, "shape");
    if (!yyjson_is_arr(shape)) fail(file, where + " lacks the list \"shape\"");
    std::vector<int64_t> result;
    size_t index, count;
    yyjson_val* item;
    yyjson_arr_foreach(shape, index, count, item) {
        int64_t dimension = readInteger(item, file, where + " shape entry");
        if (dimension <= 0 || dimension > (int64_t{1} << 40))
            fail(file, where + " has a dimension out of range");
        result.push_back(dimension);
    }
    if (result.empty() || result.size() > 8) fail(file, where + " must have 1 to 8 dimensions");
    // Element counts are computed in 64 bits everywhere; keep them far from overflow.
    int64_t elements = 1;
    for (int64_t dimension : result) {
        // Dividing avoids forming an overflowing product: for [2^20, 2^20, 2], elements reaches
        // 2^40 after two steps, then 2^40 > 2^40 / 2 fails.
        if (elements > (int64_t{1} << 40) / dimension) fail(file, where + " has too many elements");
        elements *= dimension;
    }
    return result;
}

// The name must be one elementTypeFromName knows; any other text fails with that name quoted.
ElementType readElementType(yyjson_val* object, const std::filesystem::path& file,
                            const std::string& where) {
    std::string name = readString(object, "dataType", file, where);
    auto type = elementTypeFromName(name);
    if (!type) fail(file, where + " has the unknown data type \"" + name + "\"");
    return *type;
}

// Every feature is read as a multi-array. A missing "optional" key reads as false, since
// yyjson_get_bool returns false for null.
std::vector<FeatureDescription> readFeatures(yyjson_val* root, const char* key,
                                             const std::filesystem::path& file) {
    yyjson_val* list = yyjson_obj_get(root, key);
    if (!yyjson_is_arr(list)) fail(file, std::string("the list \"") + key + "\" is missing");
    std::vector<FeatureDescription> result;
    std::set<std::string> seen;
    size_t index, count;
    yyjson_val* item;
    yyjson_arr_foreach(list, index, count, item) {
        // Errors before the name is known cite the index; after that they cite the name.
        std::string where = std::string(key) + " entry " + std::to_string(index);
        if (!yyjson_is_obj(item)) fail(file, where + " is not an object");
        FeatureDescription feature;
        feature.name = readString(item, "name", file, where);
        where = std::string(key) + " \"" + feature.name + "\"";
        // Names must be unique, which the name-keyed checks and maps in Model rely on.
        if (!seen.insert(feature.name).second) fail(file, where + " is listed twice");
        feature.type = FeatureType::multiArray;
        feature.isOptional = yyjson_get_bool(yyjson_obj_get(item, "optional"));
        feature.multiArrayConstraint =
            MultiArrayConstraint{readShape(item, file, where), readElementType(item, file, where)};
        result.push_back(std::move(feature));
    }
    return result;
}

// Collects integers depth-first, so [[1,2],[3]] yields 1,2,3 and a plain 7 yields 7; an empty
// array adds nothing, and any value reached at depth 5 fails.
void flattenIntegers(yyjson_val* value, std::vector<int64_t>& out,
                     const std::filesystem::path& file, const std::string& what, int depth) {
    if (depth > 4) fail(file, what + " is nested too deeply");
    if (yyjson_is_arr(value)) {
        size_t index, count;
        yyjson_val* item;
        yyjson_arr_foreach(value, index, count, item)
            flattenIntegers(item, out, file, what, depth + 1);
        return;
    }
    out.push_back(readInteger(value, file, what));
}

} // namespace

// Product of the dimensions; readShape keeps it at most 2^40 for entries it read, and an empty
// shape yields 1.
int64_t WeightEntry::count() const {
    int64_t result = 1;
    for (int64_t dimension : shape)
        result *= dimension;
    return result;
}

ModelManifest ModelManifest::read(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        throw ModelError(ModelError::Kind::notFound, "Model folder not found: " + folder.string());
    }
    std::filesystem::path file = folder / kManifestFileName;
    std::string text;
    try {
        // Any SystemError from reading becomes notFound, including one for a file that exists but
        // cannot be read.
        text = platform::system::readFile(file);
    } catch (const platform::system::SystemError&) {
        throw ModelError(ModelError::Kind::notFound,
                         "Model description not found: " + file.string() +
                             " (not a model folder of this runtime)");
    }
    // The 64 MiB cap is checked after the whole file has been read.
    if (text.size() > (size_t{64} << 20)) fail(file, "the description is too large");

    yyjson_read_err readError{};
    std::unique_ptr<yyjson_doc, DocumentDeleter> doc(
        yyjson_read_opts(text.data(), text.size(), YYJSON_READ_NOFLAG, nullptr, &readError));
    if (!doc) {
        fail(file, std::string("bad JSON at byte ") + std::to_string(readError.pos) + ": " +
                       (readError.msg ? readError.msg : "unknown error"));
    }
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) fail(file, "the top level is not an object");

    yyjson_val* format = yyjson_obj_get(root, "format");
    if (!yyjson_is_str(format) || std::string(yyjson_get_str(format)) != kFormatName) {
        fail(file, std::string("not a model of this runtime (\"format\" is not \"") + kFormatName +
                       "\")");
    }
    ModelManifest manifest;
    yyjson_val* version = yyjson_obj_get(root, "formatVersion");
    // A missing "formatVersion" is null and fails as not an integer.
    manifest.formatVersion = static_cast<int>(readInteger(version, file, "\"formatVersion\""));
    if (manifest.formatVersion != kFormatVersion) {
        fail(file,
             "format version " + std::to_string(manifest.formatVersion) + " is not supported");
    }
    manifest.kind = readString(root, "kind", file, "the model");
    manifest.inputs = readFeatures(root, "inputs", file);
    manifest.outputs = readFeatures(root, "outputs", file);

    // hyperParameters may be absent; when present each value is flattened, so a scalar becomes a
    // one-element list, the only shape integer() answers for.
    if (yyjson_val* parameters = yyjson_obj_get(root, "hyperParameters")) {
        if (!yyjson_is_obj(parameters)) fail(file, "\"hyperParameters\" is not an object");
        size_t index, count;
        yyjson_val *key, *value;
        yyjson_obj_foreach(parameters, index, count, key, value) {
            std::string name(yyjson_get_str(key), yyjson_get_len(key));
            std::vector<int64_t> values;
            flattenIntegers(value, values, file, "hyper-parameter \"" + name + "\"", 0);
            manifest.hyperParameters[name] = std::move(values);
        }
    }

    yyjson_val* weights = yyjson_obj_get(root, "weights");
    if (!yyjson_is_arr(weights)) fail(file, "the list \"weights\" is missing");
    std::set<std::string> seen;
    size_t index, count;
    yyjson_val* item;
    yyjson_arr_foreach(weights, index, count, item) {
        std::string where = "weight entry " + std::to_string(index);
        if (!yyjson_is_obj(item)) fail(file, where + " is not an object");
        WeightEntry entry;
        entry.name = readString(item, "name", file, where);
        where = "weight \"" + entry.name + "\"";
        // Weight names must be unique, so weight() finds the only entry for a name.
        if (!seen.insert(entry.name).second) fail(file, where + " is listed twice");
        entry.dataType = readElementType(item, file, where);
        entry.shape = readShape(item, file, where);
        // A missing offset fails as not an integer; a present one must be non-negative and a
        // multiple of kWeightAlignment.
        int64_t offset = readInteger(yyjson_obj_get(item, "offset"), file, where + " offset");
        if (offset < 0 || offset % static_cast<int64_t>(kWeightAlignment) != 0) {
            fail(file, where + " has an offset that is not a multiple of " +
                           std::to_string(kWeightAlignment));
        }
        entry.offset = static_cast<uint64_t>(offset);
        manifest.weights.push_back(std::move(entry));
    }
    return manifest;
}

// Returns nothing when the name is absent or holds zero or several values, so a list parameter is
// never read as an integer.
std::optional<int64_t> ModelManifest::integer(const std::string& name) const {
    auto it = hyperParameters.find(name);
    if (it == hyperParameters.end() || it->second.size() != 1) return std::nullopt;
    return it->second.front();
}

// Linear search over the weights list; returns nullptr when no entry has that name.
const WeightEntry* ModelManifest::weight(const std::string& name) const {
    for (const WeightEntry& entry : weights) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Writes fields in the form read() accepts. hyperParameters is always written, even when empty; a
// parameter with exactly one value becomes a plain integer and any other becomes an array. A
// one-element list therefore round-trips as a scalar, which read() flattens back to the same list.
std::string ModelManifest::toJson() const {
    std::unique_ptr<yyjson_mut_doc, MutableDocumentDeleter> doc(yyjson_mut_doc_new(nullptr));
    yyjson_mut_doc* d = doc.get();
    yyjson_mut_val* root = yyjson_mut_obj(d);
    yyjson_mut_doc_set_root(d, root);
    yyjson_mut_obj_add_str(d, root, "format", kFormatName);
    yyjson_mut_obj_add_int(d, root, "formatVersion", formatVersion);
    // The strcpy variants copy text into the document; format uses add_str on the constant
    // kFormatName.
    yyjson_mut_obj_add_strcpy(d, root, "kind", kind.c_str());

    auto shapeArray = [&](const std::vector<int64_t>& shape) {
        yyjson_mut_val* array = yyjson_mut_arr(d);
        for (int64_t dimension : shape)
            yyjson_mut_arr_add_int(d, array, dimension);
        return array;
    };
    auto addFeatures = [&](const char* key, const std::vector<FeatureDescription>& features) {
        yyjson_mut_val* list = yyjson_mut_arr(d);
        for (const FeatureDescription& feature : features) {
            yyjson_mut_val* object = yyjson_mut_obj(d);
            yyjson_mut_obj_add_strcpy(d, object, "name", feature.name.c_str());
            const MultiArrayConstraint& constraint = feature.multiArrayConstraint.value();
            // The name text is a temporary string, so it must be copied into the document before
            // the temporary ends.
            yyjson_mut_obj_add_strcpy(d, object, "dataType",
                                      std::string(elementTypeName(constraint.dataType)).c_str());
            yyjson_mut_obj_add_val(d, object, "shape", shapeArray(constraint.shape));
            // Written only when true, since read() treats an absent key as false.
            if (feature.isOptional) yyjson_mut_obj_add_bool(d, object, "optional", true);
            yyjson_mut_arr_append(list, object);
        }
        yyjson_mut_obj_add_val(d, root, key, list);
    };
    addFeatures("inputs", inputs);
    addFeatures("outputs", outputs);

    yyjson_mut_val* parameters = yyjson_mut_obj(d);
    for (const auto& [name, values] : hyperParameters) {
        yyjson_mut_val* key = yyjson_mut_strcpy(d, name.c_str());
        yyjson_mut_val* value =
            values.size() == 1 ? yyjson_mut_int(d, values.front()) : shapeArray(values);
        yyjson_mut_obj_add(parameters, key, value);
    }
    yyjson_mut_obj_add_val(d, root, "hyperParameters", parameters);

    yyjson_mut_val* weightList = yyjson_mut_arr(d);
    for (const WeightEntry& entry : weights) {
        yyjson_mut_val* object = yyjson_mut_obj(d);
        yyjson_mut_obj_add_strcpy(d, object, "name", entry.name.c_str());
        yyjson_mut_obj_add_strcpy(d, object, "dataType",
                                  std::string(elementTypeName(entry.dataType)).c_str());
        yyjson_mut_obj_add_val(d, object, "shape", shapeArray(entry.shape));
        yyjson_mut_obj_add_uint(d, object, "offset", entry.offset);
        yyjson_mut_arr_append(weightList, object);
    }
    yyjson_mut_obj_add_val(d, root, "weights", weightList);

    size_t length = 0;
    // The returned text is malloc'd and released with free() below; a null result is reported as
    // bad_alloc.
    char* json = yyjson_mut_write(d, YYJSON_WRITE_PRETTY_TWO_SPACES, &length);
    if (!json) throw std::bad_alloc();
    std::string result(json, length);
    std::free(json);
    // The written text ends with a newline.
    result += '\n';
    return result;
}

} // namespace platform::ml
