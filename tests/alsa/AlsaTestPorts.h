#pragma once

// Looking up sequencer ports by the names the driver lists, for the tests in the VM.
#include "AlsaSequencer.h"

#include <QByteArray>

#include <string>
#include <vector>

inline const trevlo::alsa::AlsaEndpoint*
FindEndpoint(const std::vector<trevlo::alsa::AlsaEndpoint>& list, const std::string& name)
{
    for (const auto& e : list)
        if (e.Name == name)
            return &e;
    return nullptr;
}

// A SysEx message of size bytes whose content depends on its size.
inline std::vector<std::uint8_t> TestSysex(std::size_t size)
{
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + size) % 128);
    if (size >= 2) {
        b[0] = 0xF0;
        b[size - 1] = 0xF7;
    }
    return b;
}

inline QByteArray Hex(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()))
        .toHex(' ')
        .toUpper();
}
