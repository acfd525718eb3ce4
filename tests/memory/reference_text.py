#!/usr/bin/python3
"""Reference readers for the document tests and the benchmark: the text of a DOCX or PPTX through
the standard library's ZIP and XML parser, of an XLSX through openpyxl. Prints it to stdout.
Usage: reference_text.py FILE [FILE...]"""
import sys
import zipfile
import xml.etree.ElementTree as ET

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"


def paragraphs(root, ns):
    for paragraph in root.iter(ns + "p"):
        yield "".join(t.text or "" for t in paragraph.iter(ns + "t"))


def docx(path):
    with zipfile.ZipFile(path) as archive:
        root = ET.fromstring(archive.read("word/document.xml"))
    return "\n".join(paragraphs(root, W))


def pptx(path):
    with zipfile.ZipFile(path) as archive:
        names = sorted(n for n in archive.namelist() if n.startswith("ppt/slides/slide") and n.endswith(".xml"))
        slides = [ET.fromstring(archive.read(n)) for n in names]
    return "\n\n".join("\n".join(paragraphs(slide, A)) for slide in slides)


def xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    lines = []
    for sheet in book.worksheets:
        for row in sheet.iter_rows(values_only=True):
            lines.append("\t".join("" if v is None else (f"{v:g}" if isinstance(v, float) else str(v)) for v in row))
    return "\n".join(lines)


for path in sys.argv[1:]:
    kind = path.rsplit(".", 1)[-1].lower()
    print({"docx": docx, "pptx": pptx, "xlsx": xlsx}[kind](path))
