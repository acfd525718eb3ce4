// The document extractors on arbitrary files: the first byte picks the reader.
#include "memory/documents/document_text.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without a first byte there is no selector to read, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    // The process id keeps parallel fuzzing processes off each other's file.
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("orvane-fuzz-document-" + std::to_string(getpid()))).string();
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a reader opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data) + 1,
                                                                   static_cast<std::streamsize>(size - 1));
    using namespace orvane::memory;
    // A first byte of 7 gives 3 and so the PDF reader.
    switch (data[0] % 4) {
    case 0: (void)extract_docx_text(file); break;
    case 1: (void)extract_pptx_text(file); break;
    case 2: (void)extract_xlsx_text(file); break;
    default: (void)extract_pdf_text(file); break;
    }
    return 0;
}
