// Failures put in words for the user: one line "subject: message: reason", in
// English, or in the user's language where our catalogue has it (GNU gettext,
// domain "orbenza"; the English texts are its keys). No GUI toolkit here.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orbenza::workflow {

// Puts the program's messages in the user's language (LC_ALL, LC_MESSAGES,
// LANG and LANGUAGE, as gettext reads them) and finds our catalogue: in
// <program's folder>/../share/locale once installed, in the build tree's
// otherwise. Only the messages and the character set follow the locale;
// numbers keep the "C" locale's form.
void use_the_users_language();

// An English text left as it is, marked for the catalogue: for texts kept
// in tables and translated where they are shown.
constexpr const char* english(const char* text) {
    return text;
}

// `english` in the user's language (unchanged where the catalogue has no
// translation), with its "%s" marks replaced by `values` in order.
std::string translated(const char* english, std::initializer_list<std::string_view> values = {});

// A failure as the user is told of it, before it is put in words.
struct Message {
    std::string subject;              // what the line starts with: a file, an option, the program; or empty
    std::string text;                 // English, with "%s" where the values go: the catalogue's key
    std::vector<std::string> values;  // in the order of the marks
    std::string reason;               // why, in the system's or a library's words; or empty
};

// What `error` says about `file`, the file being worked on. An error that
// names a file of its own (an output that could not be saved) is about that
// one; the message never names the file again.
Message message_of(std::string_view file, const std::exception& error);

// "subject: message: reason" in the user's language, without the parts that
// are empty and without a full stop.
std::string line(const Message& message);

}  // namespace orbenza::workflow
