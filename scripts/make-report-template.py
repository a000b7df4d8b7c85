#!/usr/bin/python3
"""Makes the workbook template of the organisation and document-kind report.

The program fills its first sheet: "[Условия]" becomes the period, and the table is written
from row 2, column 1 (organisation identifiers in column 1, the header row of the table in
row 2, which this template formats for wrapped titles).
Usage: make-report-template.py OUTPUT.xlsx
"""
import sys

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font

COLUMNS = 2 + 4 * 60  # room for sixty kinds

wb = Workbook()
ws = wb.active
ws.title = "Отчет"
ws["A1"] = "Отчет по ЛПУ и видам документов за период [Условия]"
ws["A1"].font = Font(bold=True, size=12)
ws.row_dimensions[1].height = 22
ws.row_dimensions[2].height = 64
title = Alignment(wrap_text=True, horizontal="center", vertical="center")
for col in range(1, COLUMNS + 1):
    cell = ws.cell(row=2, column=col)
    cell.font = Font(bold=True)
    cell.alignment = title
    letter = cell.column_letter
    ws.column_dimensions[letter].width = 8 if col == 1 else 45 if col == 2 else 17
ws.freeze_panes = "C3"
# Printed across on A4: the table is wide.
ws.page_setup.paperSize = ws.PAPERSIZE_A4
ws.page_setup.orientation = "landscape"
ws.sheet_properties.pageSetUpPr.fitToPage = True
ws.page_setup.fitToWidth = 1
ws.page_setup.fitToHeight = 0
wb.save(sys.argv[1])
