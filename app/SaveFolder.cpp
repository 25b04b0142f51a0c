/*
 * Reads and writes one folder path per ident in the program's settings. Both functions open the
 * store anew for the call and turn a standard exception into a logged warning, so a settings
 * failure does not reach the dialog code.
 */
#include "SaveFolder.h"

#include "General.h"
#include "ProgramKey.h"
#include "RegIniFile.h"

#include <QFileInfo>

#include <exception>

namespace {

constexpr const char* Section = "Folders";

std::string KeyPath()
{
    return ProgramSettingsKey(ProgramName);
}

} // namespace

QString ReadSaveFolder(const char* ident)
{
    try {
        const TRegIniFile store(KeyPath());
        // A relative path would be resolved against the working directory, so the test below
        // accepts only absolute ones.
        QString folder = QString::fromStdString(store.ReadString(Section, ident, ""));
        // Hand-edited or gone since: a dialog that starts where it would have anyway.
        if (folder.isEmpty() || !QFileInfo(folder).isAbsolute() || !QFileInfo(folder).isDir())
            return {};
        return folder;
    } catch (const std::exception& error) {
        qWarning("trevlo: the stored folder %s was not read: %s", ident, error.what());
        return {};
    }
}

void WriteSaveFolder(const char* ident, const QString& folder)
{
    try {
        TRegIniFile store(KeyPath());
        store.WriteString(Section, ident, folder.toStdString());
    } catch (const std::exception& error) {
        qWarning("trevlo: the folder %s was not stored: %s", ident, error.what());
    }
}
