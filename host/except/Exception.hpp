// Exception core of the host: message IDs, the user-exception interfaces and
// the message-ID exception template that every host component throws.
#pragma once

#include <boost/exception/exception.hpp>

#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace foundation::core::except {

// One argument of a message ID: narrow (UTF-8) or UTF-16 text.
using MessageArgument = std::variant<std::string, std::u16string>;

// Component, key and ordered arguments; the catalogue turns it into text.
class MessageID {
public:
    MessageID() = default;
    MessageID(std::string component, std::string key, std::vector<MessageArgument> args = {})
        : m_component(std::move(component)), m_key(std::move(key)), m_args(std::move(args)) {}

    const std::string& component() const noexcept { return m_component; }
    const std::string& key() const noexcept { return m_key; }
    const std::vector<MessageArgument>& arguments() const noexcept { return m_args; }

    // "component:key", the form in which message IDs are compared.
    std::string id() const { return m_component + ":" + m_key; }

    // The catalogue text with the arguments filled in.
    std::string text() const;

    bool operator==(const MessageID&) const = default;

private:
    std::string m_component;
    std::string m_key;
    std::vector<MessageArgument> m_args;
};

class IException {
public:
    virtual ~IException() = default;
    virtual const char* what() const noexcept = 0;
    virtual std::unique_ptr<IException> clone() const = 0;
    [[noreturn]] virtual void rethrow() const = 0;
};

class IUserException : public IException {
public:
    virtual const MessageID& getMessageID() const noexcept = 0;
    virtual const std::string& getErrorID() const noexcept = 0;
};

class IMsgIDException : public IUserException {
public:
    // The error identifier: the explicit text when one is given, otherwise
    // "component:key" of the message ID.
    static std::string get_error_id(const MessageID& id, const std::string& explicitIdentifier = {});
};

// The message-ID exception for one tag. Tags are empty structs that name the
// message; the thrower supplies the message ID.
template <typename Tag, typename Base = std::exception>
class Exception : public IMsgIDException, public Base, public virtual boost::exception {
public:
    explicit Exception(MessageID id, std::string explicitIdentifier = {})
        : m_id(std::move(id)),
          m_errorId(IMsgIDException::get_error_id(m_id, explicitIdentifier)),
          m_text(m_id.text()) {}

    const char* what() const noexcept override { return m_text.c_str(); }
    const MessageID& getMessageID() const noexcept override { return m_id; }
    const std::string& getErrorID() const noexcept override { return m_errorId; }
    std::unique_ptr<IException> clone() const override { return std::make_unique<Exception>(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }

private:
    MessageID m_id;
    std::string m_errorId;
    std::string m_text;
};

// Host-wide user error of no particular tag, raised by the class system and
// by class code (property validators, methods).
struct UserError {};
using UserException = Exception<UserError>;

} // namespace foundation::core::except

// Tags of the message-ID exceptions that cross this host's components.
namespace TESSEL {
namespace string {
struct MissingNotSupported {};
} // namespace string
namespace tessel_data_array {
struct invalidHandleObjectRef {};
struct classError {};
struct emptyPropertyValue {};
struct unrelatedDefiningClass {};
struct sizeMismatch {};
struct tooFewDimensions {};
struct emptyHeterogeneousArray {};
struct badSerializedHandleData {};
struct objectFunctionsNotAvailable {};
struct mixedHandleRun {};
struct sharedNativeArray {};
struct unsetElement {};
struct serviceNotRegistered {};
struct engineShutDown {};
} // namespace tessel_data_array
namespace loadsave {
struct noSuchProperty {};
struct propertyExists {};
struct interruption {};
struct contentNoLongerValid {};
struct notSerializationContent {};
struct elementIndexOutOfRange {};
} // namespace loadsave
namespace ktasks::constraints {
struct DisallowedClass {};
struct NonConcurrentLibrary {};
} // namespace ktasks::constraints
} // namespace TESSEL
