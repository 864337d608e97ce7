// Writes the tiling-mark library's resources from the structures in this folder:
//   KVTMResourceGenerator <Ticket.plist path> <framework Resources folder>
// The ticket goes to its resource bundle; "InfoList.xml", the camouflage pictures and the
// tint-block data container (the same pictures, row-coded) to the library's own Resources.
#include "CamouflagePictures.h"
#include "ContainerWriter.h"
#include "KVTilingMark.h"
#include "StandardTicket.h"
#include "TicketWriter.h"

#include <cstdio>
#include <string>

// Writes the ticket first, then makes one pass over the pictures that saves each as a raw file and
// builds its list entry and its container entry from the same record, so that IDs and sizes agree.
// The list and the container follow after the loop, once all entries are known. The exit status is
// 2 for a wrong argument count and 1 at the first write or compression that fails; files written
// before that stay in place.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Ticket.plist> <Resources folder>\n", argv[0]);
        return 2;
    }
    using namespace tm_resources;
    const std::string ticket = TicketXML(StandardTicket());
    if (!WriteFile(argv[1], ticket.data(), ticket.size())) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string folder = argv[2];
    std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<dict>\n<key>DataInfo</key>\n<array>\n";
    std::vector<ContainerEntry> entries;
    for (const Camouflage& c : CamouflagePictures()) {
        const std::string path = folder + "/" + c.fileName;
        if (!WriteFile(path, c.grey.data(), c.grey.size())) {
            std::perror(path.c_str());
            return 1;
        }
        // The file name goes into the XML unescaped, so it must hold no markup characters such as
        // & or <.
        list += "<dict>\n" + int_item("menuID", c.menuID) + "<key>fileName</key><string>" +
                c.fileName + "</string>\n" + int_item("compress", 0) +
                int_item("width", int32_t(c.width)) + int_item("height", int32_t(c.height)) +
                "</dict>\n";
        ContainerEntry e;
        e.decodedSize = uint32_t(c.grey.size());
        e.width = c.width;
        e.height = c.height;
        e.key1 = 4;  // one byte a pixel with a grey palette
        e.key2 = uint16_t(c.menuID);
        e.bitsPerPixel = 8;
        e.compression = 5;
        // Leaves room for data that grows when coded: a 256 x 256 picture gets 131136 bytes, cut
        // to the produced length afterwards.
        e.code.resize(c.grey.size() * 2 + 64);
        uint32_t produced = 0;
        // The row width is passed in bits: 256 pixels of one byte make 2048.
        if (p4_rep3_compress(c.grey.data(), c.width * 8, c.height, e.code.data(),
                             uint32_t(e.code.size()), &produced) != 0) {
            std::fprintf(stderr, "%s: does not compress\n", c.fileName.c_str());
            return 1;
        }
        e.code.resize(produced);
        entries.push_back(std::move(e));
    }
    list += "</array>\n</dict>\n</plist>\n";
    const std::string listPath = folder + "/InfoList.xml";
    if (!WriteFile(listPath, list.data(), list.size())) {
        std::perror(listPath.c_str());
        return 1;
    }
    const std::vector<uint8_t> container = BuildContainer(entries);
    const std::string dataPath = folder + "/TintBlockData.dat";
    if (!WriteFile(dataPath, container.data(), container.size())) {
        std::perror(dataPath.c_str());
        return 1;
    }
    return 0;
}
