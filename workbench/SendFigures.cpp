/*
 * Builds the English texts of a send from plain figures and keeps no state between calls. Both
 * sentences put their byte counts through GroupedNumber.
 */
#include "SendFigures.h"

std::string GroupedNumber(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    // Works from the right, so an inserted comma never shifts the places still to come. The index
    // is signed because it can pass below zero: 65536 starts at 2, then stops at -1.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

std::string SendStoppedText(std::uint64_t sent, std::uint64_t total)
{
    return "Sending stopped after " + GroupedNumber(sent) + " of " + GroupedNumber(total) +
           " bytes.";
}

std::string SendProgressText(std::uint64_t sent, std::uint64_t total, std::uint64_t message,
                             std::uint64_t messages, std::optional<std::uint64_t> secondsLeft)
{
    std::string text = "Sending " + GroupedNumber(sent) + " of " + GroupedNumber(total) +
                       " bytes, message " + GroupedNumber(message) + " of " +
                       GroupedNumber(messages);
    if (secondsLeft) {
        const std::uint64_t s = *secondsLeft;
        std::string seconds = std::to_string(s % 60);
        if (seconds.size() < 2)
            seconds.insert(0, 1, '0');
        std::string time;
        // Minutes are padded only behind an hour: 14 seconds give 0:14, 3725 give 1:02:05.
        if (s >= 3600) {
            std::string minutes = std::to_string(s / 60 % 60);
            if (minutes.size() < 2)
                minutes.insert(0, 1, '0');
            time = std::to_string(s / 3600) + ":" + minutes + ":" + seconds;
        } else {
            time = std::to_string(s / 60) + ":" + seconds;
        }
        text += ", " + time + " left";
    }
    return text;
}
