// The host's message catalogue: the text of every message ID.
#include "host/except/MessageCatalogue.hpp"
#include "host/except/Exception.hpp"

#include "host/i18n/i18n.hpp"

#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace foundation::core::except {
namespace {

// One built-in catalogue entry; component and key are joined by makeKey into the lookup key, and
// text may hold numbered holes such as {0}.
struct DefaultText {
    const char* component;
    const char* key;
    const char* text;
};

// Texts the host ships with. Holes are numbered in the order in which the
// throwers pass their arguments.
constexpr DefaultText DEFAULT_TEXTS[] = {
    // Raised across the data-array bridge.
    {"TESSEL:string", "MissingNotSupported", "Missing strings are not supported here."},
    {"TESSEL:tessel_data_array", "invalidHandleObjectRef",
     "Invalid HandleObjectRef: the object it refers to is no longer available."},
    {"TESSEL:tessel_data_array", "classError",
     "Unable to load an object of class '{0}' because of the following error:\n{1}"},
    {"TESSEL:tessel_data_array", "emptyPropertyValue",
     "Property '{0}' of class '{1}' cannot be set from an array that holds no value."},
    {"TESSEL:tessel_data_array", "unrelatedDefiningClass",
     "Property '{0}' is named through class '{1}', but class '{2}' does not derive from it."},
    {"TESSEL:tessel_data_array", "nestingTooDeep", "Arrays nested more than {0} levels deep cannot be converted."},
    {"TESSEL:tessel_data_array", "serviceNotRegistered", "The in-host service InTesselInterface is not registered"},
    {"TESSEL:loadsave", "noSuchProperty", "No property named '{0}' is saved for class '{1}'."},
    {"TESSEL:loadsave", "propertyExists", "A property named '{0}' already exists for class '{1}'."},
    {"TESSEL:loadsave", "interruption", "Loading or saving was interrupted."},
    // Serialization content handed to customization methods.
    {"TESSEL:loadsave", "contentNoLongerValid",
     "The serialization content of class '{0}' was used after the save or load that created it had finished."},
    {"TESSEL:loadsave", "notSerializationContent", "The argument is not {0} serialization content."},
    {"TESSEL:loadsave", "elementIndexOutOfRange",
     "Element {0} is out of range for serialization content of {1} elements."},
    {"TESSEL:ktasks:constraints", "DisallowedClass", "Objects of class '{0}' cannot be used in a thread-based worker."},
    {"TESSEL:ktasks:constraints", "NonConcurrentLibrary",
     "'{0}' depends on a library that cannot be used in a thread-based worker."},
    // Object-array conversions.
    {"TESSEL:tessel_data_array", "sizeMismatch", "The destination holds {0} elements, but the object array holds {1}."},
    {"TESSEL:tessel_data_array", "tooFewDimensions", "An object array needs at least two dimensions; {0} were given."},
    {"TESSEL:tessel_data_array", "emptyHeterogeneousArray",
     "An empty heterogeneous array has no element that names its class."},
    // Writers that change a native array in place.
    {"TESSEL:tessel_data_array", "sharedNativeArray",
     "{0} changes a native array in place, but {1} owners hold this one; change a copy of your own "
     "(qxDuplicateArray) instead."},
    {"TESSEL:tessel_data_array", "unsetElement",
     "Element {0} of the value-object array holds no value object; every element must be set."},
    // Serialized handles.
    {"TESSEL:tessel_data_array", "badSerializedHandleData",
     "The serialized data of a class-system handle must be a 1-by-1 value object array; {0} was given."},
    {"TESSEL:tessel_data_array", "objectFunctionsNotAvailable",
     "Legacy handles cannot be {0}: the object-functions service is not available."},
    {"TESSEL:tessel_data_array", "mixedHandleRun",
     "Element {0} of the handle references is {1}, but the first is {2}; serialized and live references "
     "cannot be converted together."},
    {"TESSEL:tessel_data_array", "engineShutDown",
     "Handles of engine {0} cannot be converted: the engine has shut down."},
    // Warnings.
    {"TESSEL:load", "classError",
     "While loading an object of class '{0}', the following error occurred and the object was loaded "
     "incompletely:\n{1}"},
    {"TESSEL:loadsave", "nonStaticObjectCustomizationMethod",
     "The method '{0}' of class '{1}' that customizes saving or loading should be static; it was "
     "called anyway."},
    {"TESSEL:legacy_two_part", "TooManyOutputs",
     "The save customization returned more outputs than expected; the extra outputs are ignored."},
    // Class system.
    {"TESSEL:kcos", "undefinedClass", "Class '{0}' is not defined."},
    {"TESSEL:kcos", "classExists", "A class named '{0}' is already defined."},
    {"TESSEL:kcos", "indexOutOfRange", "Index {0} is out of range for an array of {1} elements."},
    {"TESSEL:kcos", "incompatibleType", "A value of class '{0}' cannot be converted to type '{1}'."},
    {"TESSEL:kcos", "noValue", "A value of type '{0}' cannot be missing."},
    {"TESSEL:kcos", "noSuchProperty", "No property named '{0}' in class '{1}'."},
    {"TESSEL:kcos", "noAccess", "Access to property '{0}' of class '{1}' is not permitted."},
    {"TESSEL:kcos", "noSuchPackage", "No package named '{0}'."},
    {"TESSEL:kcos", "invalidPackage", "Package '{0}' cannot be defined: {1}."},
    {"TESSEL:kcos", "noSuchMember", "No method or property named '{0}' in class '{1}'."},
    {"TESSEL:kcos", "notHeterogeneous",
     "Objects of classes {0} cannot be combined into one array: they are not part of a heterogeneous "
     "hierarchy."},
    {"TESSEL:kcos", "invalidArgument", "Invalid argument: {0}."},
    {"TESSEL:kcos", "undefinedFunction", "Undefined function '{0}'."},
    // Native arrays.
    {"TESSEL:qx", "invalidArgument", "Invalid native array argument: {0}."},
    {"TESSEL:qx", "notSerializable", "Arrays of class '{0}' cannot be serialized."},
    {"TESSEL:qx", "fieldNotFound", "Reference to non-existent field '{0}'."},
};

// Joins component and key with a colon, so ("TESSEL:kcos", "undefinedClass") becomes
// "TESSEL:kcos:undefinedClass"; the reserve makes the three appends need a single allocation.
std::string makeKey(std::string_view component, std::string_view key) {
    std::string k;
    k.reserve(component.size() + 1 + key.size());
    k.append(component).append(":").append(key);
    return k;
}

// Readers take the mutex shared and writers take it exclusively, so lookups can run side by side
// while a registration waits for them to finish.
struct Catalogue {
    std::shared_mutex mutex;
    std::map<std::string, std::string, std::less<>> texts;

    Catalogue() {
        // emplace keeps the first text when two defaults share a key; later registrations go
        // through insert_or_assign instead and override defaults.
        for (const auto& entry : DEFAULT_TEXTS) texts.emplace(makeKey(entry.component, entry.key), entry.text);
    }
};

// A function-local static so that components registering their own texts
// from static initialisers in other translation units find it ready.
Catalogue& catalogue() {
    // Built on the first call, which the language makes thread-safe, so the defaults are already
    // present when any registration arrives and a registered text always overrides its default
    // rather than being overwritten by it.
    static Catalogue instance;
    return instance;
}

// Building a message must not fail over a bad argument: the message is
// usually on its way into an exception. Unpaired surrogates become U+FFFD.
std::string argumentText(const MessageArgument& arg) {
    // Narrow arguments are taken as they are, with no check of their encoding.
    if (const auto* narrow = std::get_if<std::string>(&arg)) return *narrow;
    const auto& wide = std::get<std::u16string>(arg);
    // The strict conversion is tried first; i18n::to_string throws std::runtime_error on an
    // unpaired surrogate, and only then is a repaired copy made.
    try {
        return i18n::to_string(wide);
    } catch (const std::runtime_error&) {}
    std::u16string repaired(wide);
    // Example: {0xD800, 0x0041} has a lead with no trail after it, so it becomes {0xFFFD, 0x0041};
    // {0xD83D, 0xDE00} is a proper pair and is skipped whole; a lone {0xDC00} becomes {0xFFFD}.
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const char16_t c = repaired[i];
        const bool lead = c >= 0xD800 && c <= 0xDBFF;
        const bool trail = c >= 0xDC00 && c <= 0xDFFF;
        if (lead && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 && repaired[i + 1] <= 0xDFFF)
            ++i; // a proper pair
        else if (lead || trail)
            repaired[i] = 0xFFFD;
    }
    // Every surrogate left is now paired, so this conversion meets nothing the first attempt
    // rejected.
    return i18n::to_string(repaired);
}

} // namespace

void registerMessageText(std::string_view component, std::string_view key, std::string_view text) {
    auto& cat = catalogue();
    std::string k = makeKey(component, key);
    // The key is built before the lock is taken, so the exclusive section holds only the map
    // update; an existing text, default or registered, is replaced.
    std::unique_lock lock(cat.mutex);
    cat.texts.insert_or_assign(std::move(k), std::string(text));
}

std::string lookupMessageText(std::string_view component, std::string_view key) {
    auto& cat = catalogue();
    const std::string k = makeKey(component, key);
    // The text is returned by value, so the caller keeps it after the shared lock is released even
    // if a registration replaces it meanwhile.
    std::shared_lock lock(cat.mutex);
    auto it = cat.texts.find(k);
    return it == cat.texts.end() ? std::string() : it->second;
}

// Substituted argument text goes into a separate output and is never scanned again, so an argument
// holding "{1}" appears literally.
std::string formatMessage(const MessageID& id) {
    const auto& args = id.arguments();
    const std::string pattern = lookupMessageText(id.component(), id.key());

    // An empty result means no entry, but an entry registered with empty text takes this path too;
    // example: id "TESSEL:kcos:noSuchPackage" with argument "pkg" gives "TESSEL:kcos:noSuchPackage
    // (pkg)".
    if (pattern.empty()) {
        std::string out = id.id();
        if (!args.empty()) {
            out += " (";
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (i) out += ", ";
                out += argumentText(args[i]);
            }
            out += ")";
        }
        return out;
    }

    std::string out;
    out.reserve(pattern.size());
    std::size_t pos = 0;
    // Example: "Index {0} is out of range for an array of {1} elements." with arguments "5" and
    // "3" gives "Index 5 is out of range for an array of 3 elements.".
    while (pos < pattern.size()) {
        const std::size_t open = pattern.find('{', pos);
        if (open == std::string::npos) break;
        // Copies the literal text between the previous hole and this brace.
        out.append(pattern, pos, open - pos);
        const std::size_t close = pattern.find('}', open + 1);
        std::size_t index = 0;
        const char* first = pattern.data() + open + 1;
        // With no closing brace, first equals last, so from_chars fails and the brace is kept as
        // text.
        const char* last = close == std::string::npos ? first : pattern.data() + close;
        const auto [end, ec] = std::from_chars(first, last, index);
        // The hole counts only if everything between the braces is decimal digits and names an
        // existing argument; "{ 0}", "{0x}" and, with two arguments, "{2}" all fail.
        if (close != std::string::npos && ec == std::errc() && end == last && index < args.size()) {
            out += argumentText(args[index]);
            pos = close + 1;
        } else {
            // Not a hole, or a hole without an argument: keep it visible.
            out += '{';
            // Scanning resumes just after the brace, so the digits and the closing brace of a
            // rejected hole are copied later as literal text; with "{{0}" the first brace stays
            // and "{0}" is still filled.
            pos = open + 1;
        }
    }
    // Appends the text after the last brace; the loop leaves pos past the end when the pattern
    // ends with a hole.
    if (pos < pattern.size()) out.append(pattern, pos);
    return out;
}

} // namespace foundation::core::except
