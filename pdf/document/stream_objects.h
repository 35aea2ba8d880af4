// Objects of an object stream read alone. MuPDF, asked for one object that
// a file keeps in an object stream, parses every object of that stream;
// the page tree's nodes and pages of a linked manual share their streams
// with thousands of links, destinations and outline items, so that reading
// the page tree parses most of the file. Here a page tree object is parsed
// alone, from the very bytes MuPDF would parse it from, and put in MuPDF's
// cache where MuPDF would put it; the other objects of its stream stay
// unread until something asks for them. Wherever the stream is not as
// plain as that (MuPDF would read other bytes, or fail, or warn), nothing is
// read here and MuPDF's own loading, later, does what it does.
#pragma once

#include <cstdint>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf {

// One object stream decoded, its header read.
struct DecodedStream {
    int num = 0;              // the object stream's number; 0: none
    bool plain = false;       // whether objects are read alone from it
    fz_buffer* data = nullptr;
    std::int64_t first = 0;   // where its objects start, after the header
    int count = 0;            // the objects its header lists in range
    int* nums = nullptr;      // their numbers and offsets, as listed
    std::int64_t* offsets = nullptr;
};

// The object streams last decoded, kept for the next objects read from
// them: the page tree's pages come in runs from one stream, its nodes from
// another, and a way down the tree goes back and forth between them. Plain
// data: a MuPDF error may jump over it; what it holds is MuPDF's, given
// back by dropStreamObjects.
struct StreamObjects {
    static constexpr int kKept = 8;
    pdf_document* doc = nullptr;
    DecodedStream kept[kKept];
    int next = 0;             // the one decoded next is put in place of
};

// Reads the object `ref` refers to alone into MuPDF's cache, when it is in
// an object stream, not read yet, and its stream is plain. Raises nothing:
// any failure is left for MuPDF's own loading to meet.
void readAlone(fz_context* ctx, StreamObjects* streams, pdf_obj* ref);

// Lets go of what streams holds.
void dropStreamObjects(fz_context* ctx, StreamObjects* streams);

}  // namespace vorn::pdf
