# How results are written on the console, shared by every print method:
# the cases line, the association of a model, p-values and tables kept
# within the width of a console.

# Console width that printed tables keep within.
tableWidth <- 80L

# Lines of a printed result within tableWidth: tables already fit, so only
# a longer note (the explanation under a table) is wrapped, its later lines
# indented.
fitLines <- function(lines) {
  unlist(lapply(lines, function(line) {
    if (nchar(line) <= tableWidth) line else strwrap(line, width = tableWidth, exdent = 2)
  }))
}

# Pieces of text (each kept whole, e.g. "order 2: 0 of 10,") joined by
# spaces into lines within the table width, later lines indented.
fitPieces <- function(pieces) {
  lines <- character(0)
  line <- ""
  for (piece in pieces) {
    joined <- if (nzchar(line)) paste(line, piece) else piece
    if (nchar(joined) > tableWidth && nzchar(line)) {
      lines <- c(lines, line)
      line <- paste0("  ", piece)
    } else {
      line <- joined
    }
  }
  c(lines, line)
}

# The status level taken as cases, when status was a factor or text.
casesLine <- function(x) {
  if (is.null(x$casesLevel)) return("")
  paste0("Cases: status level \"", x$casesLevel, "\"\n")
}

# Each p-value formatted alone, as formatEach() formats numbers.
formatP <- function(p, digits) vapply(p, format.pval, "", digits = digits)

# A result's header within the console width: a line too long is broken
# after a comma that ends a clause (one followed by a word, outside
# parentheses), the lines after the first indented.
headerText <- function(text, width = tableWidth) {
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  paste(unlist(lapply(lines, packClauses, width = width)), collapse = "\n")
}

# A header's lines, one element each.
headerLines <- function(header) strsplit(header, "\n", fixed = TRUE)[[1]]

packClauses <- function(line, width) {
  if (nchar(line) <= width) return(line)
  chars <- strsplit(line, "", fixed = TRUE)[[1]]
  depth <- cumsum((chars == "(") - (chars == ")"))
  breaks <- gregexpr(", (?=[[:alpha:]])", line, perl = TRUE)[[1]]
  breaks <- breaks[breaks > 0 & depth[pmax(breaks, 1L)] == 0]
  clauses <- substring(line, c(1L, breaks + 2L), c(breaks, nchar(line)))
  out <- clauses[1]
  for (clause in clauses[-1]) {
    last <- length(out)
    if (nchar(out[last]) + 1L + nchar(clause) <= width) out[last] <- paste(out[last], clause)
    else out <- c(out, paste0("  ", clause))
  }
  out
}

# The tie rule after the threshold in a header, in parentheses so that a
# broken header keeps them together; nothing for the default (results saved
# before there was a choice have none).
tiesText <- function(ties) {
  if (is.null(ties) || ties == "default") "" else paste0(" (ties ", ties, ")")
}

# Numbers each formatted alone, so that a table column of them keeps no
# trailing zeros for the sake of its other rows ("156.6", not "156.60").
formatEach <- function(x, digits) vapply(x, format, "", digits = digits)

# "lower-upper" of each confidence interval, each number formatted alone.
intervalText <- function(lower, upper, digits) {
  paste0(formatEach(lower, digits), "-", formatEach(upper, digits))
}

# The odds ratio of high risk, its 95% interval and the chi-square test of a
# model's high/low x case/control table, as riskAssociation() gives them.
associationLine <- function(association, digits) {
  a <- association
  paste0("Odds ratio ", format(a[["oddsRatio"]], digits = digits), " (95% CI ",
         format(a[["lower"]], digits = digits), " to ", format(a[["upper"]], digits = digits),
         "), chi-square ", format(a[["chiSquare"]], digits = digits), ", p ",
         pvalueText(a[["p"]], digits))
}

# "= 0.03" or "< 2.2e-16", as format.pval() writes it.
pvalueText <- function(p, digits) {
  text <- formatP(p, digits)
  if (startsWith(text, "<")) sub("^<\\s*", "< ", text) else paste("=", text)
}

# The lines of a printed table within `width` characters: where a row is too
# wide, its `wrap` column (comma-joined SNP names) goes on over further lines,
# broken after a comma. A table still too wide is left to R, which prints it
# in blocks of columns.
tableLines <- function(frame, digits, wrap = "snps", width = tableWidth) {
  lines <- unwrappedLines(frame, digits = digits)
  if (max(nchar(lines)) <= width) return(lines)
  if (!wrap %in% names(frame)) return(utils::capture.output(print(frame, digits = digits, row.names = FALSE)))
  text <- format(frame, digits = digits)
  others <- max(nchar(lines)) - max(nchar(c(wrap, frame[[wrap]])))
  room <- max(width - others, max(nchar(unlist(strsplit(frame[[wrap]], ",", fixed = TRUE)))) + 1L)
  pieces <- lapply(frame[[wrap]], breakAfterCommas, room)
  rows <- rep(seq_len(nrow(frame)), lengths(pieces))
  out <- text[rows, , drop = FALSE]
  out[duplicated(rows), setdiff(names(out), wrap)] <- ""
  out[[wrap]] <- unlist(pieces)
  lines <- unwrappedLines(out, right = FALSE)
  if (max(nchar(lines)) <= width) lines else utils::capture.output(print(out, row.names = FALSE, right = FALSE))
}

# A table's lines as wide as its rows are, each row on one line.
unwrappedLines <- function(frame, ...) {
  old <- options(width = 10000L)
  on.exit(options(old))
  utils::capture.output(print(frame, ..., row.names = FALSE))
}

# A comma-joined label in pieces of at most `room` characters, each but the
# last ending in its comma.
breakAfterCommas <- function(label, room) {
  names <- strsplit(label, ",", fixed = TRUE)[[1]]
  pieces <- character(0)
  current <- ""
  for (i in seq_along(names)) {
    part <- if (i < length(names)) paste0(names[i], ",") else names[i]
    if (nzchar(current) && nchar(current) + nchar(part) > room) {
      pieces <- c(pieces, current)
      current <- part
    } else {
      current <- paste0(current, part)
    }
  }
  c(pieces, current)
}
