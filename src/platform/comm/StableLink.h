// A serial device's lasting name: the udev link in /dev/serial/by-id that leads to it. A USB adapter that
// comes back while its old node is still held gets another number (/dev/ttyUSB1), and the same by-id link.
#pragma once

#include <string>
#include <string_view>

// The folder of udev's links by the device's own identity (vendor, model, serial number, interface).
inline constexpr std::string_view BY_ID_FOLDER = "/dev/serial/by-id";

// The by-id link in byIdFolder that leads to the device portName stands for (as PortDevicePath maps it),
// or empty when there is none, or when the name already is such a link. Reads /dev: run it where a path
// may block.
std::string StableLinkOf(std::string_view portName, std::string_view byIdFolder = BY_ID_FOLDER);
