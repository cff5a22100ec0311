#!/usr/bin/env python3
"""Puts the page of an item's EPUB 2 book into a minimal EPUB 3 package, so that the tests
can have epubcheck judge the same page by EPUB 3 rules (a collection's book is EPUB 3).

  epub3_package.py BOOK.epub OUT.epub [BOOK.epub OUT.epub ...]
"""
import re
import sys
import zipfile


def repack(book, out):
    source = zipfile.ZipFile(book)
    opf = source.read("content.opf").decode()
    items = re.findall(r'<item href="([^"]+)" id="([^"]+)" media-type="([^"]+)"', opf)
    page = next(href for href, ident, _ in items if ident == "html1")
    # An EPUB 3 package names its XHTML pages ".xhtml" (readers go by the name).
    renamed = re.sub(r"\.html$", ".xhtml", page)
    identifier = re.search(r"<dc:identifier[^>]*>([^<]+)<", opf).group(1)
    kept = [(renamed if h == page else h, i, t) for h, i, t in items if i not in ("ncx", "titlepage")]
    manifest = "\n".join(f'    <item href="{h}" id="{i}" media-type="{t}"/>' for h, i, t in kept)
    with zipfile.ZipFile(out, "w") as target:
        target.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        for name in source.namelist():
            if name not in ("mimetype", "content.opf", "toc.ncx", "titlepage.xhtml"):
                target.writestr(renamed if name == page else name, source.read(name),
                                compress_type=zipfile.ZIP_DEFLATED)
        target.writestr("nav.xhtml", f"""<?xml version="1.0" encoding="utf-8"?>
    <html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
    <body><nav epub:type="toc"><ol><li><a href="{renamed}">Page</a></li></ol></nav></body></html>
    """, compress_type=zipfile.ZIP_DEFLATED)
        target.writestr("content.opf", f"""<?xml version="1.0" encoding="utf-8"?>
    <package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
      <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
        <dc:identifier id="uid">{identifier}</dc:identifier><dc:title>Page</dc:title><dc:language>en</dc:language>
        <meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
      </metadata>
      <manifest>
        <item href="nav.xhtml" id="nav" media-type="application/xhtml+xml" properties="nav"/>
    {manifest}
      </manifest>
      <spine><itemref idref="html1"/></spine>
    </package>
    """, compress_type=zipfile.ZIP_DEFLATED)


args = sys.argv[1:]
for at in range(0, len(args) - 1, 2):
    repack(args[at], args[at + 1])
