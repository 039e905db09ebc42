// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <cctype>
#include <cstring>

namespace {

// Turns the argument list into handler calls and a list of names, guided by a table of options,
// and reads whole numbers out of option values. ReadCommandLine steps through the arguments and
// sends each one to the names, to ReadLong or to ReadShorts. Those two look the option up, find
// its value and pass both to the handler through Take. They share the position in argv with the
// outer loop, so a value taken from the next argument isn't met again as a name. The first fault
// fills the error text, and false travels back up to end the reading.
const OptionRow* FindShort(const std::vector<OptionRow>& table, char letter)
{
    for (const OptionRow& row : table) {
        // Rows without a short form hold 0. ReadShorts stops at the terminating zero, so it never
        // looks up that letter and can't land on such a row.
        if (row.Short == letter)
            return &row;
    }
    return nullptr;
}

const OptionRow* FindLong(const std::vector<OptionRow>& table, const std::string& name)
{
    for (const OptionRow& row : table) {
        // The null test must come first: comparing a std::string with a null pointer is undefined.
        if (row.Long != nullptr && name == row.Long)
            return &row;
    }
    return nullptr;
}

struct Reading {
    int Argc;
    char* const* Argv;
    int Index;  // the argument being read
    const std::vector<OptionRow>& Table;
    const OptionHandler& Handle;
    ShowWord Show;
    std::string* Error;

    bool Fail(const std::string& text)
    {
        *Error = text;
        // The result is false in every case, so a caller can set the error and stop in a single
        // return.
        return false;
    }
    bool Take(const OptionRow& row, const char* value, const std::string& written)
    {
        const std::string fault = Handle(OptionMet{&row, value, written});
        // An empty text from the handler means the option was accepted; otherwise the text becomes
        // the error.
        return fault.empty() || Fail(fault);
    }
    // The next argument as a required value: it is taken whatever it is.
    const char* NextValue() { return Index + 1 < Argc ? Argv[++Index] : nullptr; }
    bool ReadLong(const char* arg);
    bool ReadShorts(const char* arg);
};

// "--name", "--name=value", or "--name value" for a required value.
bool Reading::ReadLong(const char* arg)
{
    // The first '=' splits the argument, so "--order=a=b" has the name "order" and the value
    // "a=b".
    const char* const equals = strchr(arg, '=');
    const std::string name = equals != nullptr ? std::string(arg + 2, equals) : std::string(arg + 2);
    const std::string written = "--" + name;
    const OptionRow* const row = FindLong(Table, name);
    if (row == nullptr)
        return Fail("unknown option \"" + Show(written.c_str()) + "\"");
    // "--order=" yields an empty value, not null. It counts as given, so the next argument isn't
    // consumed for it.
    const char* value = equals != nullptr ? equals + 1 : nullptr;
    switch (row->Value) {
    case OptionValue::kNone:
        if (value != nullptr)
            return Fail("option " + written + " takes no value");
        break;
    case OptionValue::kRequired:
        if (value == nullptr)
            value = NextValue();
        if (value == nullptr)
            return Fail("option " + written + " needs a value");
        break;
    // The next argument is left alone here: in "--verbose 2" the 2 becomes a name and the handler
    // gets null. What follows an '=' goes to the handler even when it isn't digits.
    case OptionValue::kDigits:
        break;
    }
    return Take(*row, value, written);
}

// "-abc": each letter an option, until one that takes the rest of the
// argument (or the next argument) as its value.
bool Reading::ReadShorts(const char* arg)
{
    // In "-gT2", g is handed over without a value and the loop goes on; T then takes "2" and the
    // method returns.
    for (const char* p = arg + 1; *p != '\0'; p++) {
        // Digits in a row are one option, as other compressors read their
        // levels: "-19" is no level here, not -1 and -9.
        if (isdigit(static_cast<unsigned char>(p[0])) && isdigit(static_cast<unsigned char>(p[1]))) {
            const char* end = p;
            while (isdigit(static_cast<unsigned char>(*end)))
                end++;
            return Fail("unknown option \"-" + std::string(p, end) + "\"");
        }
        const std::string written = std::string("-") + *p;
        const OptionRow* const row = FindShort(Table, *p);
        if (row == nullptr)
            return Fail("unknown option \"" + Show(written.c_str()) + "\"");
        const char* const rest = p + 1;
        switch (row->Value) {
        case OptionValue::kNone:
            if (!Take(*row, nullptr, written))
                return false;
            continue;
        case OptionValue::kRequired: {
            // "-o5" uses the rest of the argument; "-o 5" moves Index on to the next one.
            const char* const value = *rest != '\0' ? rest : NextValue();
            if (value == nullptr)
                return Fail("option " + written + " needs a value");
            return Take(*row, value, written);
        }
        case OptionValue::kDigits:
            // "-v2" and "-v2x" (an error of the value) take the rest; in
            // "-vd" the bundle goes on.
            if (isdigit(static_cast<unsigned char>(*rest)))
                return Take(*row, rest, written);
            // Only the last letter of a bundle may look at the next argument. An empty argument
            // isn't all digits, so it stays a name.
            if (*rest == '\0' && Index + 1 < Argc && AllDigits(Argv[Index + 1]))
                return Take(*row, Argv[++Index], written);
            if (!Take(*row, nullptr, written))
                return false;
            continue;
        }
    }
    return true;
}

}  // namespace

bool ReadCommandLine(int argc, char* const* argv, const std::vector<OptionRow>& table, const OptionHandler& handle,
                     ShowWord show, std::vector<const char*>* names, std::string* error)
{
    Reading reading{argc, argv, 1, table, handle, show, error};
    bool optionsEnded = false;
    for (; reading.Index < argc; reading.Index++) {
        const char* const arg = argv[reading.Index];
        // An empty argument counts as a name, and arg[1] is read only once arg[0] is known to be
        // '-'.
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            // The pointer into argv is stored, not a copy. Names met before a fault stay in the
            // list.
            names->push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (arg[1] == '-' ? !reading.ReadLong(arg) : !reading.ReadShorts(arg)) {
            return false;
        }
    }
    return true;
}

bool AllDigits(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; text++) {
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

std::string ReadWholeNumber(const OptionMet& option, long long low, long long high, ShowWord show, int* value)
{
    const char* const text = option.Value;
    if (!AllDigits(text))
        return "option " + option.Written + " needs a whole number, not \"" + show(text) + "\"";
    long long number = 0;
    // Stopping once the number passes high keeps a long run of digits from growing it further:
    // with high 15, "1600" stops at 16 and is refused.
    for (const char* p = text; *p != '\0' && number <= high; p++)
        number = number * 10 + (*p - '0');
    if (number < low || number > high)
        return "option " + option.Written + " takes " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
            show(text);
    *value = static_cast<int>(number);
    return "";
}
