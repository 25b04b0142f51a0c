#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TCliSender;

// The files that send and query put on the wire, read before the device is opened so that a
// missing file fails before anything is sent. (Hex text goes through the main window's Send:
// CliPane.h.)
class TOutgoing
{
public:
    // The files in order, each cut into its SysEx messages (F0 up to F7); bytes outside a
    // SysEx are kept in order between them. Throws Exception for a file that cannot be read.
    static TOutgoing FromFiles(const std::vector<std::string>& files);

    [[nodiscard]] std::uint64_t TotalBytes() const noexcept { return Bytes_.size(); }
    [[nodiscard]] std::size_t MessageCount() const noexcept { return Messages_.size(); }

    // Sends everything in order; false when Ctrl-C stopped it. Throws the port's errors.
    bool SendTo(TCliSender& sender) const;

private:
    struct TMessage
    {
        std::size_t Offset;
        std::size_t Count;
        bool Long;
    };
    void AddLong(const std::uint8_t* bytes, std::size_t count);
    void AddShort(const std::uint8_t* bytes, std::size_t count);

    std::vector<std::uint8_t> Bytes_;
    std::vector<TMessage> Messages_;
};
