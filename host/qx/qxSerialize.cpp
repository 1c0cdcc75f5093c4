// The byte format of native arrays: qxSerialize and qxDeserialize.
#include "host/qx/qxArray.hpp"
#include "host/qx/qxStorage.hpp"

#include "host/except/Exception.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/stream.hpp>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using foundation::core::except::MessageID;
using foundation::core::except::UserException;
using namespace qx::storage;

namespace {

// ---- serialization --------------------------------------------------------------
// Layout: a magic word and format version, then one array record.
// Boost's own archive header is left out: it reads a length-prefixed text
// before any of our checks could bound it. A record is the class ID,
// class name, extents and storage kind followed by the storage's contents;
// cells and structs hold a presence byte and a nested record per slot; an
// element of a struct without fields is one zero byte. So every element of
// every kind costs at least one byte, which lets the reader bound each
// element count by the bytes that remain.

constexpr std::uint32_t MAGIC = 0x31415851; // "QXA1" read little-endian
constexpr std::uint8_t FORMAT_VERSION = 2;
constexpr unsigned ARCHIVE_FLAGS = boost::archive::no_header;

using OutArchive = boost::archive::binary_oarchive;
using InArchive = boost::archive::binary_iarchive;

void writeText(OutArchive& ar, const std::string& s) {
    const std::uint64_t n = s.size();
    ar << n;
    if (n) ar.save_binary(s.data(), s.size());
}

// The slots of a cell or struct, in the order they are written: a cell's
// elements; a struct's fields of element 0, then of element 1, and so on.
std::size_t slotCount(const qxArray& a) {
    switch (a.storage()) {
    case qxStorage::Cell: return a.get<qxStorage::Cell>()->elements.size();
    case qxStorage::Struct: return a.get<qxStorage::Struct>()->fields.size() * a.numel;
    default: return 0;
    }
}

template <typename Array>
auto& slotAt(Array& a, std::size_t index) {
    if (a.storage() == qxStorage::Cell) return a.template get<qxStorage::Cell>()->elements[index];
    auto& fields = a.template get<qxStorage::Struct>()->fields;
    return fields[index % fields.size()].values[index / fields.size()];
}

// One record without the nested records of its slots.
void writeRecord(OutArchive& ar, const qxArray& a, std::size_t depth) {
    if (depth > static_cast<std::size_t>(MAX_NESTING)) invalidArgument("arrays are nested too deeply to serialize");
    if (a.storage() == qxStorage::Objects || a.storage() == qxStorage::Strings)
        throw UserException(MessageID("TESSEL:qx", "notSerializable", {a.className.str()}));

    const std::int32_t cls = a.classId;
    ar << cls;
    writeText(ar, a.className.str());
    const std::uint64_t ndims = a.dims.size();
    ar << ndims;
    for (std::size_t d : a.dims) {
        const std::uint64_t extent = d;
        ar << extent;
    }
    const std::uint8_t storage = static_cast<std::uint8_t>(a.storage());
    ar << storage;

    switch (a.storage()) {
    case qxStorage::Numeric: {
        const auto& n = *a.get<qxStorage::Numeric>();
        const std::uint8_t complex = a.complex ? 1 : 0;
        const std::uint64_t bytes = n.bytes;
        ar << complex << bytes;
        if (n.bytes) ar.save_binary(n.data(), n.bytes);
        break;
    }
    case qxStorage::Cell: break; // its slots follow
    case qxStorage::Struct: {
        const auto& fields = a.get<qxStorage::Struct>()->fields;
        const std::uint64_t nfields = fields.size();
        ar << nfields;
        for (const auto& f : fields) writeText(ar, f.name);
        if (fields.empty()) {
            const std::uint8_t emptyElement = 0;
            for (std::size_t i = 0; i < a.numel; ++i) ar << emptyElement;
        }
        break; // its slots follow
    }
    case qxStorage::Opaque:
        for (const auto& blob : a.get<qxStorage::Opaque>()->elements) writeText(ar, blob);
        break;
    case qxStorage::FunctionHandle: writeText(ar, a.get<qxStorage::FunctionHandle>()->name); break;
    case qxStorage::Objects:
    case qxStorage::Strings: break; // refused above
    }
}

// A record and, depth first, the records of its slots: each slot is a
// presence byte and, when present, its record. Walked with a list of the
// open containers rather than by recursion, so that MAX_NESTING levels take
// no stack, whatever stack the caller is left with.
void writeArray(OutArchive& ar, const qxArray& root) {
    struct Open {
        const qxArray* array;
        std::size_t next;
        std::size_t slots;
    };
    std::vector<Open> open;
    const auto start = [&](const qxArray& a) {
        writeRecord(ar, a, open.size());
        if (const std::size_t slots = slotCount(a)) open.push_back({&a, 0, slots});
    };
    start(root);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.slots) {
            open.pop_back();
            continue;
        }
        const OwnedQxArray& slot = slotAt(*top.array, top.next++);
        const std::uint8_t present = slot ? 1 : 0;
        ar << present;
        if (slot) start(*slot);
    }
}

// Reads records back, trusting no count further than the rest of the input
// could possibly hold: every element costs at least one byte.
class Reader {
public:
    Reader(InArchive& ar, std::istream& in, std::size_t inputSize) : m_ar(ar), m_in(in), m_size(inputSize) {}

    [[noreturn]] static void corrupt(const std::string& why) {
        invalidArgument("malformed serialized array (" + why + ")");
    }

    // Bytes not read yet.
    std::size_t remaining() {
        const auto at = m_in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        if (at < 0 || static_cast<std::size_t>(at) > m_size) corrupt("unreadable position");
        return m_size - static_cast<std::size_t>(at);
    }

    std::uint64_t count(const char* what) {
        std::uint64_t n = 0;
        m_ar >> n;
        if (n > remaining()) corrupt(std::string(what) + " exceeds the input size");
        return n;
    }

    void boundElements(std::size_t numel) {
        if (numel > remaining()) corrupt("element count exceeds the input size");
    }

    std::string text(const char* what) {
        std::string s(count(what), '\0');
        if (!s.empty()) m_ar.load_binary(s.data(), s.size());
        return s;
    }

    // A record and, depth first, the records of its slots (see writeArray),
    // with a list of the containers still being filled instead of recursion.
    // A container is placed into its parent's slot once its own are filled;
    // on a fault the list releases what was read so far.
    OwnedQxArray array() {
        struct Filling {
            OwnedQxArray array;
            std::size_t next;
            std::size_t slots;
            std::size_t placeAt; // the slot of the container below it
        };
        std::vector<Filling> open;
        OwnedQxArray root = record(0);
        if (const std::size_t slots = slotCount(*root)) open.push_back({std::move(root), 0, slots, 0});
        while (!open.empty()) {
            Filling& top = open.back();
            if (top.next == top.slots) {
                OwnedQxArray filled = std::move(top.array);
                const std::size_t placeAt = top.placeAt;
                open.pop_back();
                if (open.empty()) return filled;
                fillSlot(slotAt(*open.back().array, placeAt), std::move(filled));
                continue;
            }
            const std::size_t index = top.next++;
            std::uint8_t present = 0;
            m_ar >> present;
            if (present > 1) corrupt("bad slot marker");
            if (!present) continue;
            OwnedQxArray element = record(open.size());
            if (const std::size_t slots = slotCount(*element))
                open.push_back({std::move(element), 0, slots, index});
            else
                fillSlot(slotAt(*top.array, index), std::move(element));
        }
        return root;
    }

private:
    // One record; a cell or struct comes back with its slots still empty.
    OwnedQxArray record(std::size_t depth) {
        if (depth > static_cast<std::size_t>(MAX_NESTING)) corrupt("nesting too deep");
        std::int32_t rawClass = 0;
        m_ar >> rawClass;
        if (rawClass < qxUNKNOWN_CLASS || rawClass > qxOBJECT_CLASS) corrupt("unknown class ID");
        const auto cls = static_cast<qxClassID>(rawClass);
        std::string name = text("class name");
        const std::uint64_t ndims = count("dimension count");
        qxDims dims;
        for (std::uint64_t i = 0; i < ndims; ++i) {
            std::uint64_t extent = 0;
            m_ar >> extent;
            dims.push_back(extent);
        }
        if (dims.size() < 2 || normaliseDims(Extents{dims.size(), dims.data()}) != dims) corrupt("bad dimensions");
        std::size_t numel = 1;
        for (std::size_t d : dims)
            if (__builtin_mul_overflow(numel, d, &numel)) corrupt("element count overflows");
        std::uint8_t storage = 0;
        m_ar >> storage;

        auto expectName = [&](const char* builtin) {
            if (builtin == nullptr || name != builtin) corrupt("class name does not match class ID");
        };

        switch (static_cast<qxStorage>(storage)) {
        case qxStorage::Numeric: {
            if (numericElementSize(cls) == 0) corrupt("class ID is not numeric");
            expectName(builtinClassName(cls));
            std::uint8_t complex = 0;
            m_ar >> complex;
            if (complex > 1 || (complex && (cls == qxLOGICAL_CLASS || cls == qxCHAR_CLASS))) corrupt("bad complexity");
            const std::uint64_t bytes = count("numeric data");
            std::size_t expected = 0;
            if (__builtin_mul_overflow(numel, numericElementSize(cls) * (complex ? 2 : 1), &expected) ||
                expected != bytes)
                corrupt("numeric data size does not match the dimensions");
            OwnedQxArray a(newNumeric(cls, Extents{dims.size(), dims.data()}, complex != 0));
            auto& data = *a->get<qxStorage::Numeric>();
            if (bytes) m_ar.load_binary(data.data(), bytes);
            if (cls == qxLOGICAL_CLASS) // only 0 and 1 are valid bool objects
                for (std::size_t i = 0; i < bytes; ++i) data.data()[i] = std::byte(data.data()[i] != std::byte{0});
            return a;
        }
        case qxStorage::Cell: {
            if (cls != qxCELL_CLASS) corrupt("cell storage with another class");
            expectName("cell");
            boundElements(numel);
            return OwnedQxArray(qxCreateCellArray(dims.size(), dims.data()));
        }
        case qxStorage::Struct: {
            if (cls != qxSTRUCT_CLASS) corrupt("struct storage with another class");
            expectName("struct");
            const std::uint64_t nfields = count("field count");
            std::vector<std::string> names;
            for (std::uint64_t i = 0; i < nfields; ++i) names.push_back(text("field name"));
            boundElements(numel);
            std::size_t slots = 0;
            if (__builtin_mul_overflow(numel, nfields, &slots) || slots > remaining())
                corrupt("struct size exceeds the input size");
            OwnedQxArray a;
            try {
                a.reset(qxCreateStructArray(dims.size(), dims.data(), names));
            } catch (const UserException&) {
                corrupt("bad field names");
            }
            auto& fields = a->get<qxStorage::Struct>()->fields;
            if (fields.empty()) {
                for (std::size_t i = 0; i < numel; ++i) {
                    std::uint8_t emptyElement = 1;
                    m_ar >> emptyElement;
                    if (emptyElement != 0) corrupt("bad struct element marker");
                }
            }
            return a;
        }
        case qxStorage::Opaque: {
            if (cls != qxOPAQUE_CLASS && cls != qxOBJECT_CLASS) corrupt("opaque storage with another class");
            if (name.empty()) corrupt("opaque array without a class name");
            boundElements(numel);
            OwnedQxArray a(qxCreateOpaqueArray(dims.size(), dims.data(), name, cls));
            for (auto& blob : a->get<qxStorage::Opaque>()->elements) blob = text("opaque element");
            return a;
        }
        case qxStorage::FunctionHandle: {
            if (cls != qxFUNCTION_CLASS) corrupt("function handle storage with another class");
            expectName("function_handle");
            if (numel != 1) corrupt("function handle that is not 1x1");
            std::string function = text("function name");
            if (function.empty()) corrupt("function handle without a name");
            return OwnedQxArray(qxCreateFunctionHandle(function));
        }
        case qxStorage::Objects:
        case qxStorage::Strings:
        default: corrupt("storage kind that cannot be serialized");
        }
    }

    InArchive& m_ar;
    std::istream& m_in;
    std::size_t m_size;
};

} // namespace

// ---- bytes ------------------------------------------------------------------

qxArray* qxSerialize(const qxArray* a) {
    const qxArray& arr = checked(a);
    std::string buffer;
    {
        boost::iostreams::stream<boost::iostreams::back_insert_device<std::string>> out(
            boost::iostreams::back_inserter(buffer));
        {
            OutArchive ar(out, ARCHIVE_FLAGS);
            ar << MAGIC << FORMAT_VERSION;
            writeArray(ar, arr);
        }
        out.flush();
    }
    const std::size_t dims[2] = {1, buffer.size()};
    qxArray* bytes = qxCreateNumericArray(2, dims, qxUINT8_CLASS);
    if (!buffer.empty()) std::memcpy(qxGetData(bytes), buffer.data(), buffer.size());
    return bytes;
}

qxArray* qxDeserialize(const void* bytes, std::size_t size) {
    if (bytes == nullptr && size > 0) invalidArgument("null serialized data");
    if (size == 0) invalidArgument("malformed serialized array (no data)");
    boost::iostreams::stream<boost::iostreams::array_source> in(static_cast<const char*>(bytes), size);
    try {
        InArchive ar(in, ARCHIVE_FLAGS);
        std::uint32_t magic = 0;
        std::uint8_t version = 0;
        ar >> magic >> version;
        if (magic != MAGIC) Reader::corrupt("not a serialized native array");
        if (version != FORMAT_VERSION) Reader::corrupt("unknown format version");
        Reader reader(ar, in, size);
        OwnedQxArray result = reader.array();
        if (in.peek() != std::char_traits<char>::eof()) Reader::corrupt("trailing bytes");
        return result.release();
    } catch (const boost::archive::archive_exception& e) {
        Reader::corrupt(e.what());
    } catch (const std::ios_base::failure& e) {
        Reader::corrupt(e.what());
    }
}
