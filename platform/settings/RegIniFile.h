#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

class QSettings;

// A settings operation that cannot go on: a value of the wrong kind, a key that cannot be
// created or written. Callers that save or restore settings end the operation at this point.
class ESettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The per-user settings store, opened on one key path such as "\Software\Harvik\Tolmar's Trevlo"
// for one save or restore. Sections are subkeys of that key, values are text.
//
// On Linux the key is an INI file in the user's config folder ($XDG_CONFIG_HOME, else
// ~/.config): "\Software\<a>\...\<z>" is the file <a>/.../<z>.conf, sections are its [groups].
// On Windows it is the registry key below HKEY_CURRENT_USER itself.
//
// Opening creates the program key when it is missing, also for a store that is only read;
// sections appear with their first value. Every write reaches the file before it returns, so a
// value that cannot be stored fails at that write, not later and unseen.
class TRegIniFile
{
public:
    // Throws ESettingsError when the key path names no key or the key cannot be created.
    explicit TRegIniFile(const std::string& keyPath);
    ~TRegIniFile();
    TRegIniFile(const TRegIniFile&) = delete;
    TRegIniFile& operator=(const TRegIniFile&) = delete;

    // The stored text, or def when the section or value is missing. Throws ESettingsError when
    // the value is there but is not text (a list, a number or binary data written by hand).
    [[nodiscard]] std::string ReadString(const std::string& section, const std::string& ident,
                                         const std::string& def) const;
    // Throws ESettingsError when the value cannot be stored.
    void WriteString(const std::string& section, const std::string& ident,
                     const std::string& value);

    // The text read as an integer (see IntegerText.h); a text that is no number gives def.
    [[nodiscard]] std::int32_t ReadInteger(const std::string& section, const std::string& ident,
                                           std::int32_t def) const;
    void WriteInteger(const std::string& section, const std::string& ident, std::int32_t value);

    // Stored as "0"/"1", read as an integer: anything but 0 is true.
    [[nodiscard]] bool ReadBool(const std::string& section, const std::string& ident,
                                bool def) const;
    void WriteBool(const std::string& section, const std::string& ident, bool value);

    // Where the key lives: the INI file on Linux, the registry path on Windows.
    [[nodiscard]] const QString& Location() const noexcept { return location_; }

    // The INI file that stands for keyPath. Throws ESettingsError for a path with no key in it
    // or with a part that cannot be a file name ("..", "/").
    [[nodiscard]] static QString FileForKey(const std::string& keyPath);

private:
    [[nodiscard]] QString Key(const std::string& section, const std::string& ident) const;

    QString location_;
    std::unique_ptr<QSettings> settings_;
};
