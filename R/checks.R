# Argument checks shared by every user-facing function, so that each message
# is written once. Each helper returns the checked value in the form the rest
# of the package works with, or stops with an error naming the offender.

stopArg <- function(...) stop(..., call. = FALSE)

# A few offending values or row numbers, then "..." so messages stay short.
listSome <- function(x, most = 5L) {
  shown <- paste(utils::head(x, most), collapse = ", ")
  if (length(x) > most) paste0(shown, ", ...") else shown
}

# Genotypes as a numeric matrix: a numeric or integer matrix, or a data
# frame of numeric columns, holding 0, 1, 2 or NA. A numeric or integer
# matrix is passed on as it is, without a copy, since genome-wide data are
# large; its SNP names come from genoSnpNames().
# With `codes = FALSE` the codes are left to be checked as the matrix is
# packed (packChecked()), in the same pass.
checkGeno <- function(geno, arg = "geno", codes = TRUE) {
  if (is.data.frame(geno)) {
    geno <- genoFromFrame(geno, arg)
  } else if (!is.matrix(geno) || !(is.numeric(geno) || allMissing(geno))) {
    stopArg("'", arg, "' must be a numeric matrix or a data frame of genotype codes ",
            "0, 1, 2 or NA, one row per individual")
  }
  if (ncol(geno) == 0L) stopArg("'", arg, "' has no SNP columns")
  if (is.logical(geno)) storage.mode(geno) <- "double"
  snpNames(colnames(geno), ncol(geno), arg)
  if (codes) checkCodes(geno, arg)
  geno
}

# The SNP names of a checked genotype matrix: its column names, or SNP1,
# SNP2, ... without them.
genoSnpNames <- function(geno, arg = "geno") snpNames(colnames(geno), ncol(geno), arg)

allMissing <- function(x) is.logical(x) && all(is.na(x))

genoFromFrame <- function(frame, arg) {
  usable <- vapply(frame, function(col) is.numeric(col) || allMissing(col), logical(1))
  if (!all(usable)) {
    stopArg("'", arg, "' column '", names(frame)[!usable][1], "' is not numeric; ",
            "codes are 0, 1, 2 or NA")
  }
  geno <- matrix(as.double(unlist(frame, use.names = FALSE)), nrow(frame), ncol(frame),
                 dimnames = list(attr(frame, "row.names"), names(frame)))
  if (is.integer(attr(frame, "row.names"))) rownames(geno) <- NULL
  geno
}

snpNames <- function(names, p, arg) {
  if (is.null(names)) return(paste0("SNP", seq_len(p)))
  blank <- which(is.na(names) | names == "")
  if (length(blank)) {
    stopArg("'", arg, "' has columns without a SNP name (columns ", listSome(blank), ")")
  }
  twice <- unique(names[duplicated(names)])
  if (length(twice)) stopArg("'", arg, "' has duplicated SNP names: ", listSome(twice))
  names
}

# One native pass over the matrix, in place; only the first offending
# column is examined in R, for the message.
checkCodes <- function(geno, arg) {
  column <- .Call("genoOtherCodeColumn", geno, PACKAGE = "Varnok")
  if (column > 0) stopForCodes(geno[, column], genoSnpNames(geno, arg)[column], arg)
  invisible()
}

stopForCodes <- function(codes, name, arg) {
  codes <- unique(codes[!is.na(codes) & codes != 0 & codes != 1 & codes != 2])
  stopArg("'", arg, "' column '", name, "' has the code",
          if (length(codes) > 1L) "s ", if (length(codes) == 1L) " ",
          listSome(as.character(codes)), "; codes are 0, 1, 2 or NA")
}

# Status as doubles 0 (control) and 1 (case). Accepted: 0/1 numbers, logical
# (TRUE = case) or a factor of two levels (see casesLevelOf() for which is
# the cases). With `allowMissing`, NA stands for an unknown status. With
# `columns`, the number of SNP columns of `rowsOf`, a status as long as a
# row says the matrix looks transposed.
checkStatus <- function(status, n, bothClasses = TRUE, arg = "status", rowsOf = "geno",
                        allowMissing = FALSE, columns = NULL) {
  if (is.factor(status)) {
    if (nlevels(status) != 2L) {
      stopArg("'", arg, "' is a factor with ", nlevels(status), " levels; it needs two ",
              "(controls and cases)")
    }
    status <- as.integer(as.integer(status) == casesLevelOf(levels(status)))
  } else if (!(is.numeric(status) || is.logical(status)) || sum(dim(status) > 1L) > 1L) {
    stopArg("'", arg, "' must be a vector of 0 (control) and 1 (case), a logical vector ",
            "or a factor of two levels")
  }
  if (length(status) != n) {
    stopArg("'", arg, "' has ", length(status), " values but '", rowsOf, "' has ", n, " rows",
            if (identical(as.numeric(columns), as.numeric(length(status)))) {
              paste0("; '", rowsOf, "' looks transposed: it needs one row per individual ",
                     "and one column per SNP (t(", rowsOf, ") turns it)")
            })
  }
  missing <- which(is.na(status))
  if (length(missing) && !allowMissing) {
    stopArg("'", arg, "' has ", length(missing), " missing value",
            if (length(missing) > 1L) "s", " (row", if (length(missing) > 1L) "s",
            " ", listSome(missing), ")")
  }
  status <- as.double(status)
  other <- which(!is.na(status) & status != 0 & status != 1)
  if (length(other)) {
    stopArg("'", arg, "' has the value ", format(status[other[1]]), " (row",
            if (length(other) > 1L) "s", " ", listSome(other),
            "); use 0 for controls and 1 for cases")
  }
  if (bothClasses && !length(status)) {
    stopArg("'", rowsOf, "' has no individuals (no rows); both cases and controls are needed")
  }
  if (bothClasses && length(unique(status[!is.na(status)])) < 2L) {
    stopArg("'", arg, "' holds only ", if (all(status == 1)) "cases" else "controls",
            "; both cases and controls are needed")
  }
  as.vector(status)
}

# Level names that tell the cases from the controls in either order, matched
# without regard to case: cases first in each pair. "2"/"1" are PLINK's
# phenotype codes, as readPlink() reads them.
kNamedStatusLevels <- list(c("case", "control"), c("cases", "controls"),
                           c("affected", "unaffected"), c("1", "0"), c("2", "1"))

# Which of a two-level factor's levels holds the cases: the named one, or
# else the second (the first level is the controls).
casesLevelOf <- function(levels) {
  lower <- tolower(levels)
  for (pair in kNamedStatusLevels) {
    if (setequal(lower, pair)) return(match(pair[1], lower))
  }
  2L
}

# The level of a factor status taken as the cases, for the result to show;
# NULL for a status of numbers or logicals.
statusCasesLevel <- function(status) {
  if (!is.factor(status) || nlevels(status) != 2L) return(NULL)
  levels(status)[casesLevelOf(levels(status))]
}

# The highest order of a combination: tables of up to four SNPs.
kMostOrder <- 4L

# Which numbers are whole (finite, without a fraction); NA where missing.
isWhole <- function(x) is.finite(x) & x == round(x)

# Whether `x` is one whole number from `least` to `most`: the one test of
# the counts, sizes, ranks and seeds that arguments and options give.
isWholeNumber <- function(x, least = 1, most = Inf) {
  is.numeric(x) && length(x) == 1L && isTRUE(isWhole(x)) && x >= least && x <= most
}

checkOrder <- function(order) {
  if (!is.numeric(order) || !length(order) || anyNA(order) || !all(isWhole(order)) ||
      any(order < 1 | order > kMostOrder)) {
    stopArg("'order' must be whole numbers from 1 to ", kMostOrder, ", not ",
            listSome(as.character(order)))
  }
  sort(unique(as.integer(order)))
}

# Orders above the number of SNPs have no combination to score; they are
# kept, without a model, so that the other orders are unaffected.
warnTooFewSnps <- function(order, p, arg = "geno") {
  over <- order[order > p]
  if (length(over)) {
    warning("'", arg, "' has ", p, " SNP", if (p != 1) "s", ", too few for order",
            if (length(over) > 1L) "s", " ", paste(over, collapse = ", "),
            ": no combination of that many SNPs", call. = FALSE)
  }
  invisible(order <= p)
}

# SNPs without a single genotype call among the individuals analysed take
# part in no model; the user is told rather than left to miss them.
warnUngenotyped <- function(packed, snps, arg = "geno") {
  calls <- packed$individuals - diff(packed$missingStart)
  empty <- snps[calls == 0]
  if (length(empty)) {
    warning("'", arg, "' has no genotype call at ", length(empty), " SNP",
            if (length(empty) > 1L) "s", " (", listSome(empty), "); ",
            if (length(empty) > 1L) "they take" else "it takes", " part in no model",
            call. = FALSE)
  }
  invisible()
}

# Arguments given through `...`: only those `allowed`; any other is named,
# with the closest of the `known` argument names when one is close.
checkDots <- function(dots, allowed, known = allowed) {
  given <- names(dots)
  if (is.null(given)) given <- rep("", length(dots))
  unknown <- unique(given[!given %in% allowed])
  if (!length(unknown)) return(dots)
  shown <- ifelse(nzchar(unknown), paste0("'", unknown, "'"), "an unnamed value")
  close <- vapply(unknown, function(name) closestName(name, known), "")
  shown <- paste0(shown, ifelse(nzchar(close), paste0(" (did you mean '", close, "'?)"), ""))
  stopArg("unknown argument", if (length(unknown) > 1L) "s", " in '...': ",
          paste(shown, collapse = ", "), "; '...' passes on only ",
          paste0("'", allowed, "'", collapse = ", "))
}

closestName <- function(name, known) {
  if (!nzchar(name)) return("")
  distance <- utils::adist(name, known)[1, ]
  if (min(distance) > 2) "" else known[which.min(distance)]
}

checkTop <- function(top) {
  if (!isWholeNumber(top)) {
    stopArg("'top' must be a positive whole number, not ", listSome(as.character(top)))
  }
  if (top > .Machine$integer.max) {
    stopArg("'top' must be below 2^31 (a list that long would not fit in memory), not ", format(top))
  }
  as.integer(top)
}

# NULL stands for the overall ratio of cases to controls, the usual MDR
# threshold for a study whose classes are not balanced.
checkThreshold <- function(threshold, status) {
  if (is.null(threshold)) return(sum(status == 1) / sum(status == 0))
  if (!is.numeric(threshold) || length(threshold) != 1L || is.na(threshold) ||
      !is.finite(threshold) || threshold <= 0) {
    stopArg("'threshold' must be a positive number, not ", listSome(as.character(threshold)))
  }
  as.double(threshold)
}

# One of `choices`; the full vector of them (an untouched default) is the
# first. With `partial`, an unambiguous abbreviation is taken, as match.arg()
# takes it.
checkChoice <- function(x, choices, arg, partial = FALSE) {
  if (identical(x, choices)) return(choices[1])
  chosen <- NA
  if (is.character(x) && length(x) == 1L && !is.na(x)) {
    chosen <- if (partial) pmatch(x, choices) else match(x, choices)
  }
  if (is.na(chosen)) {
    stopArg("'", arg, "' must be one of ", paste0("\"", choices, "\"", collapse = ", "), ", not ",
            listSome(deparse(x, width.cutoff = 60L)))
  }
  choices[chosen]
}

# What a cell at exactly the threshold is.
tieRules <- c("default", "high", "low")
checkTies <- function(ties) checkChoice(ties, tieRules, "ties", partial = TRUE)

# SNPs given by name or column number, returned as column numbers.
checkSnps <- function(snps, names, arg = "snps", most = kMostOrder) {
  if (!(is.character(snps) || is.numeric(snps)) || !length(snps) || anyNA(snps)) {
    stopArg("'", arg, "' must be SNP names or column numbers of 'geno'")
  }
  if (length(snps) > most) {
    stopArg("'", arg, "' names ", length(snps), " SNPs; at most ", most, " are allowed")
  }
  if (is.character(snps)) {
    columns <- match(snps, names)
    if (anyNA(columns)) {
      stopArg("'", arg, "' names SNPs that 'geno' does not have: ",
              listSome(snps[is.na(columns)]))
    }
  } else {
    outside <- snps < 1 | snps > length(names) | !isWhole(snps)
    if (any(outside)) {
      stopArg("'", arg, "' has the column number ", format(snps[outside][1]), " but 'geno' has ",
              length(names), " columns")
    }
    columns <- as.integer(snps)
  }
  if (anyDuplicated(columns)) {
    stopArg("'", arg, "' names the SNP '", names[columns[duplicated(columns)][1]], "' twice")
  }
  columns
}

checkAnchor <- function(anchor, names) {
  if (is.null(anchor)) return(NULL)
  if (length(anchor) != 1L) stopArg("'anchor' must be one SNP name or column number")
  checkSnps(anchor, names, "anchor", most = 1L)
}

# The threads of a scan: the argument; by default the option Varnok.threads,
# or else the cores this process may use (parallelly honours CPU affinity,
# cgroups, batch allocations and R CMD check's limit), shared among the
# plan's workers so that workers x threads stays within them.
scanThreads <- function(threads) {
  if (!is.null(threads)) return(checkThreads(threads, "'threads'"))
  option <- getOption("Varnok.threads")
  if (!is.null(option)) return(checkThreads(option, "option 'Varnok.threads'"))
  max(1L, as.integer(parallelly::availableCores() %/% max(1, future::nbrOfWorkers())))
}

checkThreads <- function(threads, what) {
  if (!isWholeNumber(threads)) {
    stopArg(what, " must be a positive whole number, not ", listSome(as.character(threads)))
  }
  as.integer(min(threads, 256))
}
