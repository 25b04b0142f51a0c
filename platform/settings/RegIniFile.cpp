/*
 * Stores settings as text through QSettings, in the registry on Windows and in an INI file
 * elsewhere. The constructor splits the key path, turns it into a location and opens one QSettings
 * on it, which all later reads and writes share. Integer and boolean access goes through
 * ReadString and WriteString, so the check that a value is text and the flush after each write sit
 * in those two. Failures are reported by throwing ESettingsError.
 */
#include "RegIniFile.h"

#include "IntegerText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

// The size is passed along, so a zero byte inside the text survives the conversion and KeyParts
// can reject it.
QString FromText(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string ToText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not count:
// "\Software\A\\B" gives Software, A, B.
QStringList KeyParts(const std::string& keyPath)
{
    QStringList parts = FromText(keyPath).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Each part becomes a folder or file name in FileForKey. "." and ".." would move the path
        // elsewhere, "/" would add a level and a zero character would cut the name short.
        if (part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QLatin1Char('/')) || part.contains(QChar(0)))
            throw ESettingsError("The settings key \"" + keyPath + "\" cannot be stored.");
    }
    if (parts.isEmpty())
        throw ESettingsError("The settings key \"" + keyPath + "\" names no key.");
    return parts;
}

#ifdef Q_OS_WIN
// QSettings hands binary and multi-string registry values back as text of its own making; only
// a value the registry itself types as text is one.
bool IsRegistryText(const QString& location, const std::string& section, const std::string& ident)
{
    // The location was built with this same prefix in the constructor; it is cut off because
    // RegGetValueW takes the root key as a separate argument.
    const QString prefix = QStringLiteral("HKEY_CURRENT_USER\\");
    const QString subkey = location.mid(prefix.size()) + QLatin1Char('\\') + FromText(section);
    const QString name = FromText(ident);
    DWORD type = REG_NONE;
    // Only the type is asked for, hence no data buffer. RRF_NOEXPAND keeps an expandable string
    // reported as REG_EXPAND_SZ.
    if (RegGetValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey.utf16()),
                     reinterpret_cast<LPCWSTR>(name.utf16()), RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, nullptr) != ERROR_SUCCESS)
        return true; // gone meanwhile: QSettings' answer stands
    return type == REG_SZ || type == REG_EXPAND_SZ;
}
#endif

} // namespace

QString TRegIniFile::FileForKey(const std::string& keyPath)
{
    // "\Software\A\B" becomes A/B.conf below the config folder. A path of just "\Software" keeps
    // its only part, otherwise no file name would be left.
    QStringList parts = KeyParts(keyPath);
    // The user's config folder is what "Software" of the user's registry is on Linux.
    if (parts.size() > 1 &&
        parts.front().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (root.isEmpty())
        throw ESettingsError("There is no config folder for the settings.");
    return root + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1String(".conf");
}

TRegIniFile::TRegIniFile(const std::string& keyPath)
{
#ifdef Q_OS_WIN
    // The "Software" part stays here, since it is a real key in the registry; only FileForKey
    // drops it.
    location_ = QLatin1String("HKEY_CURRENT_USER\\") + KeyParts(keyPath).join(QLatin1Char('\\'));
    settings_ = std::make_unique<QSettings>(location_, QSettings::NativeFormat);
#else
    location_ = FileForKey(keyPath);
    const QFileInfo info(location_);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath()))
            throw ESettingsError("Cannot create the settings folder " +
                                 ToText(info.absolutePath()) + ".");
        // NewOnly makes the creation fail on a file that has appeared since the check above, so
        // settings another instance has already written are not truncated.
        QFile file(location_);
        // Another instance may create it at the same moment; that one is as good as ours.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(location_))
            throw ESettingsError("Cannot create the settings file " + ToText(location_) + ": " +
                                 ToText(file.errorString()));
    }
    settings_ = std::make_unique<QSettings>(location_, QSettings::IniFormat);
#endif
}

// Defined here because unique_ptr needs the complete QSettings type to delete it, and the header
// only declares that class.
TRegIniFile::~TRegIniFile() = default;

QString TRegIniFile::Key(const std::string& section, const std::string& ident) const
{
    return FromText(section) + QLatin1Char('/') + FromText(ident);
}

std::string TRegIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& def) const
{
    const QVariant value = settings_->value(Key(section, ident));
    if (!value.isValid())
        return def;
    // An INI value with an unquoted comma comes back from QSettings as a string list, so it ends
    // in the exception below instead of being read in part.
    bool text = value.typeId() == QMetaType::QString;
#ifdef Q_OS_WIN
    text = text && IsRegistryText(location_, section, ident);
#endif
    if (!text)
        throw ESettingsError("The setting " + section + "\\" + ident + " is not text.");
    return ToText(value.toString());
}

void TRegIniFile::WriteString(const std::string& section, const std::string& ident,
                              const std::string& value)
{
    settings_->setValue(Key(section, ident), FromText(value));
    // setValue only changes QSettings' copy in memory. The status tells about the write to the
    // file or registry only after sync has tried it, so the order matters.
    settings_->sync();
    if (settings_->status() == QSettings::AccessError)
        throw ESettingsError("Cannot write the setting " + section + "\\" + ident + " to " +
                             ToText(location_) + ".");
}

std::int32_t TRegIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                      std::int32_t def) const
{
    const std::string text = ReadString(section, ident, std::string());
    // A text that does not parse gives def, but a value of the wrong kind still throws from
    // ReadString.
    return ParseIntegerText(text).value_or(def);
}

void TRegIniFile::WriteInteger(const std::string& section, const std::string& ident,
                               std::int32_t value)
{
    WriteString(section, ident, FormatIntegerText(value));
}

bool TRegIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const
{
    // The default travels as 1 or 0, so it comes back unchanged when the stored text is no number;
    // a stored "2" reads as true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TRegIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}
