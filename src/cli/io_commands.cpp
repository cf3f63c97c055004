// orbentix read, ao, ttl, uart: single values in and out.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "card_io.h"
#include "commands.h"

namespace orbentix::cli {

namespace {

// The initial values are also the defaults of each further use of the command, since RunEachUse
// assigns a fresh object after storing the options.
struct TReadOptions {
    int32_t Slot = 0;
    std::string Channels;
    int32_t Gain = 0;
    int32_t Range = 1;
    bool Differential = false;
    int32_t Repeat = 1;
    int32_t IntervalMs = 0;
    bool Raw = false;
};

// Checks the card type, the channel list and the differential request before the first conversion,
// so a usage error leaves no partial output. Each pass then prints one line with the channels in
// the order given, repeats included.
int Read(const TReadOptions& o) {
    const TOpenCard card(o.Slot);
    card.RequireKnownType();
    const auto channels = ParseChannelList(o.Channels, card.Descriptor().ADChannelCount, "--channels");
    // Keeps a reference to the card, so the card must be declared first and outlive it.
    const TAnalogInputs inputs(card, true);
    // A channel the card cannot read differentially would be converted as another one.
    for (const int32_t c : channels) {
        uint32_t word = 0;
        // Called only for its status; the word built is discarded. Without --diff the short
        // circuit skips the call altogether.
        if (o.Differential && BuildChannelWord(card.Slot(), static_cast<uint32_t>(c), 0, o.Range, 0, 1, &word) ==
                                  ORBENTIX_ERR_NOT_POSSIBLE)
            throw TCliError(UsageError, "--diff: channel " + std::to_string(c) +
                                            " cannot be read differentially on this card (it pairs channels 0.." +
                                            std::to_string(card.Descriptor().ADChannelCount / 2) +
                                            " with the upper half, on cards of more than 8 inputs)");
    }
    for (int32_t r = 0; r < o.Repeat; ++r) {
        // The pause lies between reads, not before the first: --repeat 3 --interval 100 waits
        // twice, 200 ms in all, and the conversion time comes on top.
        if (r > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.IntervalMs));
        std::string line;
        for (const int32_t c : channels) {
            const TReading reading = inputs.Read(c, o.Gain, o.Range, o.Differential ? 1 : 0);
            char text[48];
            if (o.Raw) {
                std::snprintf(text, sizeof text, "%s%d: 0x%06X", line.empty() ? "" : "  ", c, reading.Code);
            } else {
                std::snprintf(text, sizeof text, "%s%d: %+.4f V", line.empty() ? "" : "  ", c, reading.Volts);
            }
            line += text;
            // A value outside the range is shown as measured, with what is wrong with it.
            const std::string mark = MarkText(reading);
            if (!o.Raw && !mark.empty()) line += " (" + mark + ")";
        }
        std::printf("%s\n", line.c_str());
        // Flushed per line so that a pipe or log file gets each reading as it is taken, not when a
        // buffer fills.
        std::fflush(stdout);
    }
    return Done;
}

// Checks the output number against the card's own count before anything is sent.
int AnalogOut(int32_t slot, int32_t channel, double volts) {
    const TOpenCard card(slot);
    card.RequireKnownType();
    if (channel < 0 || channel >= card.Descriptor().DAChannelCount)
        throw TCliError(UsageError, "D/A output " + std::to_string(channel) + " does not exist: this card has " +
                                        std::to_string(card.Descriptor().DAChannelCount) + " (0.." +
                                        std::to_string(card.Descriptor().DAChannelCount - 1) + ")");
    const uint32_t code = SetOutputVolts(card, channel, volts);
    // Prints the voltage that the sent code stands for, not the one asked. A step is 10 / 32767 V,
    // about 0.3 mV, so the two can differ in the last decimals.
    std::printf("D/A %d: %+.4f V (code 0x%04X)\n", channel, OutputVolts(code), code);
    return Done;
}

// The card's TTL ports: PA is port 0, PB port 1, and so on.
int32_t PortCount(const TOpenCard& card) {
    // The returned state serves as the number of lines per port. Rejecting zero and negative
    // values here also keeps the division below valid; 24 lines in ports of 8 give 3 ports.
    const int32_t width = GetDigitalIOState(card.Slot());
    if (width <= 0) throw TCliError(CardFailed, "the card in slot " + std::to_string(card.Slot()) + " has no TTL ports");
    return card.Descriptor().TTLLineCount / width;
}

// Goes through the ports in order and prints each at once, so a failure at a later port leaves the
// earlier lines already printed.
int TtlRead(int32_t slot) {
    const TOpenCard card(slot);
    const int32_t width = GetDigitalIOState(slot);
    const int32_t ports = PortCount(card);
    for (int32_t port = 0; port < ports; ++port) {
        uint32_t value = 0;
        const int32_t status = ReadTTLPort(slot, port, &value);
        // An output port is no failure: it is reported as such and the loop goes on. Other error
        // statuses end the command in Check.
        if (status == ORBENTIX_ERR_DIRECTION) {
            std::printf("port %d: an output\n", port);
            continue;
        }
        Check(status, "port " + std::to_string(port) + " cannot be read");
        std::string bits;
        // The highest line comes first, as in the hex number: 0x05 on a port of 8 lines prints as
        // 00000101.
        for (int32_t b = width - 1; b >= 0; --b) bits += (value >> b & 1) != 0 ? '1' : '0';
        std::printf("port %d: 0x%02X  %s\n", port, value, bits.c_str());
    }
    return Done;
}

// Both the port number and the value's width are checked before the write, so neither mistake
// changes the card.
int TtlWrite(int32_t slot, int32_t port, uint32_t value) {
    const TOpenCard card(slot);
    const int32_t ports = PortCount(card);
    if (port < 0 || port >= ports)
        throw TCliError(UsageError, "port " + std::to_string(port) + " does not exist: this card has ports 0.." +
                                        std::to_string(ports - 1));
    const int32_t width = GetDigitalIOState(slot);
    // Bits beyond the port's lines are refused rather than cut off: 0x1FF >> 8 leaves 1 on a port
    // of 8 lines. The test for less than 32 is needed because shifting a 32-bit value by 32 is
    // undefined.
    if (width < 32 && value >> width != 0)
        throw TCliError(UsageError, "value 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", value);
            return std::string(hex);
        }() + " is wider than port " + std::to_string(port) + "'s " + std::to_string(width) + " lines");
    const int32_t status = WriteTTLPort(slot, port, value);
    if (status == ORBENTIX_ERR_DIRECTION)
        throw TCliError(CardFailed, "port " + std::to_string(port) + " is a fixed input and cannot be written");
    Check(status, "port " + std::to_string(port) + " cannot be written");
    return Done;
}

int TtlDirection(int32_t slot, int32_t line, const std::string& direction) {
    const TOpenCard card(slot);
    // Called only for its exception on a card without TTL ports; the count itself is not needed.
    PortCount(card);
    const int32_t status = SetTTLLineDirection(slot, line, direction == "out" ? 1 : 0);
    // The line number is not checked beforehand: the library's argument error is turned into the
    // usage error that names the valid lines.
    if (status == ORBENTIX_ERR_ARGUMENT)
        throw TCliError(UsageError, "line " + std::to_string(line) + " does not exist: this card has lines 0.." +
                                        std::to_string(card.Descriptor().TTLLineCount - 1));
    if (status == ORBENTIX_ERR_DIRECTION)
        throw TCliError(CardFailed, "line " + std::to_string(line) + "'s port cannot be made an " +
                                        (direction == "out" ? "output" : "input") + " (its direction is fixed)");
    Check(status, "the direction cannot be set");
    return Done;
}

// ExpectGiven keeps an absent --expect apart from one given with an empty text, which the string
// alone could not tell.
struct TUartOptions {
    int32_t Slot = 0;
    uint32_t Baud = 9600;
    std::string Send;
    std::string Expect;
    bool ExpectGiven = false;
};

int Uart(const TUartOptions& o) {
    const TOpenCard card(o.Slot);
    // Declared after the card, so it is destroyed first and the UART session ends while the slot
    // is still open.
    TUartSession uart(card.Slot(), o.Baud);
    // The card tells the rate its UART really runs at, which may differ from the one asked.
    std::fprintf(stderr, "UART at %u baud (%u asked)\n", uart.Baud(), o.Baud);
    // Without --expect as many bytes are awaited as were sent, which suits a plain loopback.
    const std::string received = uart.RoundTrip(o.Send, o.ExpectGiven ? o.Expect.size() : o.Send.size());
    std::printf("%s\n", received.c_str());
    // The comparison is exact, so missing or additional bytes fail too. Returning CheckFailed
    // gives exit code 1 and keeps the commands named after this one from running.
    if (o.ExpectGiven && received != o.Expect) {
        std::fprintf(stderr, "orbentix: received \"%s\", expected \"%s\"\n", received.c_str(), o.Expect.c_str());
        return CheckFailed;
    }
    return Done;
}

}  // namespace

// Only declares options and queues work; no card is touched here. CLI11 writes into the option
// objects after this function has returned, so they are shared pointers, kept alive by the
// callback that RunEachUse installs.
void AddIoCommands(CLI::App& app, const TGlobalOptions&, TRuns& runs) {
    auto read = std::make_shared<TReadOptions>();
    auto* r = app.add_subcommand("read", "Single values of A/D channels, in volts (codes with --raw)");
    r->add_option("SLOT", read->Slot, "The card's slot")->required();
    r->add_option("--channels", read->Channels, "Channels, e.g. 0-3,7")->required()->type_name("LIST");
    r->add_option("--gain", read->Gain, "Gain index 0..3")->check(CLI::Range(0, 3));
    r->add_option("--range", read->Range, "0 unipolar 0..10 V, 1 bipolar -10..10 V")->check(CLI::Range(0, 1));
    r->add_flag("--diff", read->Differential, "Differential inputs");
    auto* repeat = r->add_option("--repeat", read->Repeat, "Read N times")->check(CLI::Range(1, 1000000));
    // needs(repeat) makes --interval without --repeat a usage error, since a single read has no
    // pause to set.
    r->add_option("--interval", read->IntervalMs, "Milliseconds between the reads")
        ->check(CLI::Range(0, 3600000))
        ->needs(repeat)
        ->type_name("MS");
    r->add_flag("--raw", read->Raw, "The converter's codes instead of volts");
    RunEachUse<TReadOptions>(r, runs, read, Read);

    struct TAo {
        int32_t Slot = 0, Channel = 0;
        double Volts = 0;
    };
    auto ao = std::make_shared<TAo>();
    auto* a = app.add_subcommand("ao", "Sets a D/A output to a voltage");
    a->add_option("SLOT", ao->Slot, "The card's slot")->required();
    a->add_option("CHANNEL", ao->Channel, "The D/A output")->required();
    a->add_option("VOLTS", ao->Volts, "-10..10")->required()->check(NumberIn(-10.0, 10.0));
    // The options type is spelled out because the compiler cannot deduce a std::function parameter
    // from a lambda.
    RunEachUse<TAo>(a, runs, ao, [](const TAo& o) { return AnalogOut(o.Slot, o.Channel, o.Volts); });

    struct TTtl {
        int32_t Slot = 0, Port = 0, Line = 0;
        uint32_t Value = 0;
        std::string Action, Direction;
    };
    auto ttl = std::make_shared<TTtl>();
    auto* t = app.add_subcommand("ttl", "The TTL ports: read, write PORT VALUE, direction LINE in|out");
    t->add_option("SLOT", ttl->Slot, "The card's slot")->required();
    // Exactly one action per use. The dispatch below relies on this: whatever is neither read nor
    // write is handled as direction.
    t->require_subcommand(1, 1);
    // NoteAction keeps a reference to the Action string. It stays valid across repeated uses
    // because the options object is reset in place, not replaced.
    NoteAction(t->add_subcommand("read", "Every port's levels (a switchable port becomes an input)"), ttl->Action);
    auto* tw = NoteAction(t->add_subcommand("write", "A port's output latch (a switchable port becomes an output)"),
                          ttl->Action);
    tw->add_option("PORT", ttl->Port, "0 PA, 1 PB, ...")->required();
    tw->add_option("VALUE", ttl->Value, "Its lines as a number (0x.. for hex)")->required();
    auto* td = NoteAction(t->add_subcommand("direction", "A line's port as input or output"), ttl->Action);
    td->add_option("LINE", ttl->Line, "The line")->required();
    td->add_option("DIRECTION", ttl->Direction, "in or out")->required()->check(CLI::IsMember({"in", "out"}));
    RunEachUse<TTtl>(t, runs, ttl, [](const TTtl& o) {
        return o.Action == "read"    ? TtlRead(o.Slot)
               : o.Action == "write" ? TtlWrite(o.Slot, o.Port, o.Value)
                                     : TtlDirection(o.Slot, o.Line, o.Direction);
    });

    auto uart = std::make_shared<TUartOptions>();
    auto* u = app.add_subcommand("uart", "Sends a text through the virtual UART and prints what comes back");
    u->add_option("SLOT", uart->Slot, "The card's slot")->required();
    u->add_option("--baud", uart->Baud, "Baud rate")->check(CLI::Range(1u, 10000000u));
    u->add_option("--send", uart->Send, "The text to send")->required();
    // A function option instead of a plain one, so that the text and the flag saying it was given
    // are set together.
    u->add_option_function<std::string>(
        "--expect", [uart](const std::string& text) { uart->Expect = text, uart->ExpectGiven = true; },
        "The text that must come back (exit 1 otherwise)");
    RunEachUse<TUartOptions>(u, runs, uart, Uart);
}

}  // namespace orbentix::cli
