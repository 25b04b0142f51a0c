#include "PortLinks.h"

#include "MidiOut.h"

bool TMidiOutputSendPort::IsClosed() const
{
    return port_ == nullptr || port_->IsClosed();
}

void TMidiOutputSendPort::SendShort(std::uint8_t status, std::uint8_t firstData,
                                    std::uint8_t secondData)
{
    if (port_)
        port_->SendShort(status, firstData, secondData);
}

void TMidiOutputSendPort::SendLong(const std::uint8_t* bytes, std::uint16_t count)
{
    if (port_)
        port_->SendLong(bytes, count);
}
