// Files a save reads, in the document's context: the input as its file
// has it (the document itself, whose cross-reference keeps the file's
// entries below its own changes, or for an input MuPDF repaired, the input
// opened again), for the objects an update writes again as the file has
// them, and the file just written, read back. Also what a save reads of a
// file: its cross-reference entries, the objects that hold its pages, its
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/input_stream.h"

namespace vorn::pdf {

class MupdfFrame;

// Pages of a document found in one way down its page tree, for foundPage
// to give; those it finds none for are looked up each on its own.
struct FoundPages {
    std::vector<int> sought;      // the pages, ascending
    std::vector<pdf_obj*> found;  // their objects, or null (borrowed)
};

// Finds pages (any order, repeats allowed) in doc's page tree at once.
void seekPages(fz_context* ctx, pdf_document* doc, const std::vector<int>& pages, FoundPages& found);

// The page's object as lookupPageObject gives it. May raise.
pdf_obj* foundPage(fz_context* ctx, pdf_document* doc, const FoundPages& found, int page);

struct ReopenedFile {
    InputState input;
    pdf_document* doc = nullptr;  // owned unless borrowed
    bool borrowed = false;        // doc is the document itself, not opened again
    FoundPages pages;             // the pages the save changes
};

// Opens the file on fd (not owned) in mupdf's context, authenticated with
// the password. False, with why in mupdf.message(), if it cannot be.
bool reopenFile(MupdfFrame& mupdf, int fd, const std::string& password, ReopenedFile& file);

// The document itself as its file: for a document MuPDF has not repaired
// (its objects are the file's as opened, but for the changes made since,
// which MuPDF keeps in sections of its own above the file's). Not owned.
void borrowDocument(pdf_document* doc, ReopenedFile& file);

void closeReopened(fz_context* ctx, ReopenedFile& file);

// A copy of the object's entry in the file's cross-reference, below any
// change made to the document since it was opened; all zero for an object
// the file does not have. May raise.
pdf_xref_entry xrefEntry(fz_context* ctx, pdf_document* doc, int num);

// The number of the object that holds a page's dictionary: its own, or
// for a dictionary written inside another object, that one's. May raise.
int holderOf(fz_context* ctx, pdf_obj* page);

// "N G obj", as messages name an object.
std::string objectName(std::int64_t num, std::int64_t gen);

// Reads size bytes at `at`, or fewer at the end of the file. False with
// errno set on failure.
bool readBytes(int fd, std::int64_t at, std::size_t size, std::string& out);

}  // namespace vorn::pdf
