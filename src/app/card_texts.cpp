/*
 * Produces display texts from a card's descriptor and board data. ShortString decodes the
 * fixed-size name fields, ExtensionHintText walks a constant table against the two extension
 * words, and UnknownCardText queries the library by slot. An empty result means there is nothing
 * to say.
 */
#include "card_texts.h"

#include <QByteArray>

#include "level1/level1.h"

namespace {

// One line of the hint: `software` picks the word that `bit` is tested in, and `text` is UTF-8.
struct ExtensionBit {
    bool software;
    uint32_t bit;
    const char* text;
};

// In the order the hint lists them; hardware bit 0 has two entries.
constexpr ExtensionBit ExtensionBits[] = {
    {true, 0x1, "Online-FFT"},
    {true, 0x2, "Online-Filter"},
    {true, 0x4, "Online-PID-Controller"},
    {true, 0x8, "Internal Scaling"},
    {true, 0x10, "Function Generator"},
    {true, 0x400, "Airbag Teststand"},
    {true, 0x800, "Up/Down Counter"},
    {false, 0x1, "Periodendauerzaehler"},
    {false, 0x1, "Zähleraufloesung 1 Hz"},
    {false, 0x2, "Up/Down Counter"},
    {false, 0x4, "Single Channel PWM Output"},
    {false, 0x8, "Multi Channel PWM Output"},
    {false, 0x10, "DAC"},
    {false, 0x20, "Overvoltage Protection"},
    {false, 0x40, "Each Periode"},
    {false, 0x100, "Dual ADC"},
    {false, 0x200, "Incremetnal Counter with Timestamp"},
    {false, 0x400, "Bitwise TTL Direction"},
    {false, 0x800, "Coprocessor 56307"},
    {false, 0x1000, "Coprocessor 56311"},
    {false, 0x2000, "Incremental Counter"},
    {false, 0x4000, "Regenerator (Automotiv)"},
    {false, 0x8000, "MH Counter Extension"},
    {false, 0x10000, "Single Channel SSI"},
    {false, 0x20000, "8 Channel Thermic Elements"},
    {false, 0x40000, "32Bit Counter Resolution"},
    {false, 0x80000, "IEPE Supply"},
};

}  // namespace

QString ShortString(const uint8_t* field, std::size_t size) {
    // The first byte is the length, limited to the bytes that follow it: a 16-byte field claiming
    // 40 is read as 15 characters.
    const std::size_t length = field[0] < size - 1 ? field[0] : size - 1;
    QByteArray bytes;
    for (std::size_t i = 1; i <= length && field[i] != 0; ++i) bytes.append(static_cast<char>(field[i]));
    return QString::fromLatin1(bytes);
}

QString ExtensionHintText(uint32_t software, uint32_t hardware) {
    QString text;
    // Software 0x3 with hardware 0x1 lists four lines: the two software entries, then both entries
    // of hardware bit 0.
    for (const ExtensionBit& entry : ExtensionBits)
        if (((entry.software ? software : hardware) & entry.bit) != 0)
            text += QString::fromUtf8(entry.text) + "\n\r";
    return text;
}

QString UnknownCardText(int32_t slot) {
    TBoardInfo board{};
    // A board that cannot be queried also gives the empty text, so empty alone does not prove a
    // known type.
    if (GetBoardInfo(slot, &board) != ORBENTIX_OK || IsKnownCardType(board.CardType) == 1) return {};
    TCardDescriptor card{};
    GetCardInfo(slot, &card);
    return QString("Karte \"%1\": Kartentyp %2 ist diesem Programm unbekannt, es kann mit ihr nichts messen")
        .arg(ShortString(card.CardName, sizeof card.CardName))
        .arg(board.CardType);
}
