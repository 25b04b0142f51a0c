#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TCliSender;

// What send and query put on the wire, prepared before the device is opened so that a missing
// file or empty input fails before anything is sent.
class TOutgoing
{
public:
    // The files in order, each cut into its SysEx messages (F0 up to F7); bytes outside a
    // SysEx are kept in order between them. Throws Exception for a file that cannot be read.
    static TOutgoing FromFiles(const std::vector<std::string>& files);
    // One message per line, as Send turns the outgoing pane into messages: a line of one to
    // three bytes is a short message, four or more a long one, a line without bytes nothing.
    static TOutgoing FromHexText(const std::string& text);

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
