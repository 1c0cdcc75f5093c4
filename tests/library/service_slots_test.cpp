// The operations the service answers from the host directly, the thread
// interface behind its thread and engine queries, and the slot table.
#include "support/TestSupport.hpp"

#include "host/kvm/KVM.hpp"
#include "host/kvm/SignalThread.hpp"
#include "service/SlotTable.hpp"

#include <cctype>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace mdtest;

TEST(ServiceSlots, CreateObjectArrayOfANamedClass) {
    md::InTesselImpl service;
    const std::string name = uniqueName("Boxed");
    kcos::ClassBuilder(name).property("v").define();
    OwnedQxArray boxes = service.createObjectQxArray(name.c_str(), {2, 3});
    EXPECT_EQ(omGetCOSClassID(boxes.get()).str(), name);
    EXPECT_EQ(qxGetNumberOfElements(boxes.get()), 6u);
    EXPECT_FALSE(omGetArrayElement(boxes.get(), 5));

    for (const char* noName : {static_cast<const char*>(nullptr), ""}) {
        OwnedQxArray unnamed = service.createObjectQxArray(noName, {1, 2});
        EXPECT_TRUE(omIsKCOS(unnamed.get()));
        EXPECT_FALSE(omGetCOSClassID(unnamed.get()));
        EXPECT_EQ(qxGetNumberOfElements(unnamed.get()), 2u);
    }
    EXPECT_THROW(service.createObjectQxArray(uniqueName("Unknown").c_str(), {1, 1}),
                 foundation::core::except::IUserException);
    EXPECT_EQ(service.getUnderlyingArray(boxes.get()), boxes.get());
}

TEST(ServiceSlots, UnderlyingArrayOfAWrappingObjectIsTheArrayItWraps) {
    md::InTesselImpl service;
    const std::string name = uniqueName("Wrapping");
    kcos::COSClass* cls = kcos::ClassBuilder(name).define();
    OwnedQxArray data(qxCreateDoubleMatrix(2, 3));
    const qxArray* dataAddress = data.get();
    OwnedQxArray wrapped(omCreateKCOSScalar(omWrapArray(cls->getInternedName(), std::move(data))));
    EXPECT_EQ(service.getUnderlyingArray(wrapped.get()), dataAddress);
}

TEST(ServiceSlots, ThreadQueriesFollowTheInstalledInterface) {
    md::InTesselImpl service;
    // The unit-test interface answers without an engine.
    md::installThreadInterface(std::make_shared<md::thread::UnitTestThreadInterface>());
    std::thread other([&] { EXPECT_TRUE(service.isSignalThread()); });
    other.join();
    EXPECT_TRUE(service.getCurrentKvmId().isNil());
    OwnedQxArray numbers(qxCreateDoubleScalar(1));
    EXPECT_FALSE(service.isStringArray(numbers.get()));

    // The host's interface asks the engine and the signal-thread flag.
    md::installThreadInterface(std::make_shared<md::thread::ThreadInterface>());
    auto engine = kvm::KVM::create();
    {
        kvm::ScopedCurrentKVM current(engine);
        EXPECT_EQ(service.getCurrentKvmId(), engine->getKVMID());
    }
    utSetSignalThread(std::this_thread::get_id());
    EXPECT_TRUE(service.isSignalThread());
    std::thread elsewhere([&] { EXPECT_FALSE(service.isSignalThread()); });
    elsewhere.join();
    utSetSignalThread(std::thread::id());
    md::installThreadInterface(std::make_shared<md::thread::UnitTestThreadInterface>());
    engine->shutdown();
}

// ---- the slot table against the code ----------------------------------------------

namespace {

std::optional<std::string> readSource(std::string_view relative) {
    std::ifstream in(std::string(MD_SOURCE_DIR) + "/" + std::string(relative), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The position just past the bracket that closes the one at `open`, or npos.
std::size_t pastClosing(const std::string& text, std::size_t open) {
    const char opening = text[open];
    const char closing = opening == '(' ? ')' : '}';
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == opening) ++depth;
        if (text[i] == closing && --depth == 0) return i + 1;
    }
    return std::string::npos;
}

std::size_t skipSpace(const std::string& text, std::size_t at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

// Whether a name may be qualified where it is used: a call may name a
// function's namespace or object, a definition inside its namespace may not.
enum class Qualified { Allowed, NotAllowed };

// The opening parentheses of every place where `name` stands whole (not the
// tail of a longer name) before an argument list.
std::vector<std::size_t> argumentListsOf(const std::string& text, std::string_view name, Qualified qualified) {
    std::vector<std::size_t> found;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at > 0 && (isNameChar(text[at - 1]) || text[at - 1] == '~')) continue;
        if (at > 0 && text[at - 1] == ':' && qualified == Qualified::NotAllowed) continue;
        const std::size_t open = skipSpace(text, at + name.size());
        if (open < text.size() && text[open] == '(') found.push_back(open);
    }
    return found;
}

// Whether the text defines the function: its argument list is followed,
// past any qualifiers, by a body or by "= default".
bool definesFunction(const std::string& text, std::string_view name) {
    for (const std::size_t open : argumentListsOf(text, name, Qualified::NotAllowed)) {
        std::size_t at = skipSpace(text, pastClosing(text, open));
        for (bool more = true; more && at < text.size();) {
            more = false;
            for (std::string_view qualifier : {"const", "noexcept", "override", "final"})
                if (text.compare(at, qualifier.size(), qualifier) == 0 && !isNameChar(text[at + qualifier.size()])) {
                    at = skipSpace(text, at + qualifier.size());
                    more = true;
                }
        }
        if (at < text.size() && (text[at] == '{' || text.compare(at, 9, "= default") == 0)) return true;
    }
    return false;
}

// The body of the service's forwarder of an operation, or "".
std::string forwarderBody(const std::string& service, std::string_view operation) {
    const std::vector<std::size_t> lists =
        argumentListsOf(service, "InTesselImpl::" + std::string(operation), Qualified::NotAllowed);
    if (lists.size() != 1) return {};
    const std::size_t body = service.find('{', pastClosing(service, lists[0]));
    return service.substr(body, pastClosing(service, body) - body);
}

// The operations of the interface class, in declaration order.
std::vector<std::string> declaredOperations(const std::string& header) {
    const std::size_t head = header.find("class InTesselInterface {");
    if (head == std::string::npos) return {};
    const std::size_t open = header.find('{', head);
    const std::string body = header.substr(open, pastClosing(header, open) - open);
    std::vector<std::string> names;
    for (std::size_t at = body.find("virtual "); at != std::string::npos; at = body.find("virtual ", at + 1)) {
        std::size_t end = body.find('(', at);
        while (end > at && std::isspace(static_cast<unsigned char>(body[end - 1]))) --end;
        std::size_t start = end;
        while (start > at && (isNameChar(body[start - 1]) || body[start - 1] == '~')) --start;
        names.push_back(body.substr(start, end - start));
    }
    return names;
}

bool isFunctionName(std::string_view name) {
    static const std::regex pattern(R"(~?[A-Za-z_]\w*(::~?[A-Za-z_]\w*)*)");
    return std::regex_match(name.begin(), name.end(), pattern);
}

} // namespace

TEST(ServiceSlots, TheSlotTableFollowsTheInterfaceInDeclarationOrder) {
    const std::optional<std::string> header = readSource("host/tesseldata/InTesselInterface.hpp");
    ASSERT_TRUE(header);
    const std::vector<std::string> declared = declaredOperations(*header);
    ASSERT_EQ(declared.size(), md::slotCount);
    for (std::size_t slot = 0; slot < md::slotCount; ++slot) {
        EXPECT_EQ(md::slotTable[slot].slot, slot);
        EXPECT_EQ(md::slotTable[slot].operation, declared[slot]) << "slot " << slot;
    }
}

TEST(ServiceSlots, EverySlotNamesAFileThatDefinesWhatTheServiceCalls) {
    const std::optional<std::string> service = readSource("service/InTesselImpl.cpp");
    ASSERT_TRUE(service);
    for (const md::SlotRow& row : md::slotTable) {
        SCOPED_TRACE("slot " + std::to_string(row.slot) + " " + std::string(row.function) + " in " +
                     std::string(row.file));
        // A row is a name and a source file, never a note in their place.
        ASSERT_TRUE(isFunctionName(row.function));
        ASSERT_TRUE(row.file.ends_with(".cpp") || row.file.ends_with(".hpp"));
        const std::optional<std::string> source = readSource(row.file);
        ASSERT_TRUE(source) << "no such file";
        EXPECT_TRUE(definesFunction(*source, row.function));
        // The service's own destructor is the operation itself; every other
        // operation is a forwarder that calls the named function.
        if (row.slot == 0) continue;
        const std::string body = forwarderBody(*service, row.operation);
        ASSERT_FALSE(body.empty()) << "the service does not define the operation";
        const std::string_view called = row.function.substr(row.function.rfind(':') + 1);
        EXPECT_FALSE(argumentListsOf(body, called, Qualified::Allowed).empty())
            << "the service's forwarder does not call it";
    }
}
