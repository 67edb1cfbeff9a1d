# Whitespace-separated tables of genotype filesets (.bim, .fam, .pvar,
# .psam), read natively: fields split at spaces and tabs, lines ended by
# LF, CRLF or CR, blank lines skipped, no quotes or comments; numbers read
# as scan() reads them. Only the columns kept become R vectors.

# The columns of a table: `types` names each kept column and gives its type
# ("text", "real" or "integer"), `fields` their field numbers in lines of
# `width` fields, read after the first `skip` lines. A data frame; a
# malformed line is refused through `refuse(fault)`, the fault naming the
# line ("line 3 did not have 6 elements", or a field that is not a number).
tableColumns <- function(file, types, fields = seq_along(types), width = length(types), skip = 0, refuse) {
  code <- match(types, c("text", "real", "integer")) - 1L
  columns <- tryCatch(
    .Call("mdrReadTable", path.expand(file), as.double(skip), as.integer(width), as.integer(fields), code,
          PACKAGE = "Varnok"),
    error = function(e) refuse(conditionMessage(e)))
  names(columns) <- names(types)
  attr(columns, "row.names") <- .set_row_names(length(columns[[1]]))
  class(columns) <- "data.frame"
  columns
}

# The first line of a table that is neither blank nor starts with `meta`
# (trimmed; NULL when there is none) and the number of lines before it.
tableHead <- function(file, meta = "") {
  .Call("mdrTableHead", path.expand(file), meta, PACKAGE = "Varnok")
}

# The line of a fault reported as "line N did not have W elements", or NA
# for another fault.
countFaultLine <- function(fault) {
  if (!grepl("^line [0-9]+ did not have [0-9]+ elements$", fault)) return(NA_character_)
  sub("^line ([0-9]+) .*$", "\\1", fault)
}

# The refusal of a malformed line of a PLINK 2 table, naming the file.
plink2TableFault <- function(file, width) {
  function(fault) {
    line <- countFaultLine(fault)
    if (!is.na(line)) stopArg("'", file, "' has lines with other than ", width, " fields (the first at line ", line, ")")
    stopArg("'", file, "' is not a PLINK 2 ", sub(".*\\.", ".", file), " file: ", fault)
  }
}
