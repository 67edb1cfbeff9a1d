#' Read a PLINK binary fileset
#'
#' Reads the genotypes and the case-control status of a PLINK binary fileset
#' (`.bed`, `.bim` and `.fam`) into an [mdrData()] object, which every search
#' function takes in place of `geno, status`. The `.bed` file is read in
#' blocks of SNPs straight into packed bit planes (three bits per genotype),
#' so reading needs little more memory than the result and never makes a
#' dense genotype matrix; `as.matrix()` gives one when it is wanted.
#'
#' Each genotype is the number of copies of the first allele of the `.bim`
#' line (column 5, PLINK's A1): 2 for an individual homozygous for it, 1 for a
#' heterozygote, 0 for the other homozygote and `NA` for a missing call. This
#' is the coding of PLINK's own `--recode A` when the allele order is kept
#' (`--keep-allele-order`; without it PLINK 1.9 counts the minor allele).
#'
#' The status comes from the phenotype column of the `.fam` file, or from a
#' phenotype file given as `pheno` (PLINK's `--pheno`): 1 (control) becomes 0,
#' 2 (case) becomes 1, and 0, -9 and `NA` are missing. A phenotype with any
#' other value is taken to be quantitative: it gives no status, with a
#' warning. Individuals without a status are kept; the search functions leave
#' them out.
#'
#' Only the `.bed` files of PLINK 1.9 and 2 (`--make-bed`), in SNP-major
#' mode, are read. The `.fam` file must be the `.bed` file's own: a `.bed`
#' file holds each SNP's calls in whole bytes of four individuals, and PLINK
#' fills the last byte after the last individual with zero bits, which read
#' as two copies of A1. When the last individuals of the `.fam` file read so
#' at every SNP read (they would be that padding, the `.bed` file written for
#' fewer individuals), the fileset is refused if at least 32 SNPs are read
#' and warned of if fewer; calls in the padding (a `.fam` file that lacks
#' individuals at its end) are warned of.
#'
#' @param prefix Path of the fileset without extension (`"study"` for
#'   `study.bed`, `study.bim` and `study.fam`); a path ending in `.bed` is
#'   accepted too.
#' @param snps `NULL` for all SNPs, or the SNPs to read: identifiers of the
#'   `.bim` file, line numbers, or a logical vector with one value per line.
#' @param chr `NULL`, or the chromosomes to read (as written in the `.bim`
#'   file, e.g. `c("1", "X")` or `1:22`).
#' @param from,to `NULL`, or base-pair positions: only SNPs at `from` or after
#'   and at `to` or before are read (PLINK's `--from-bp`, `--to-bp`; usually
#'   with one `chr`).
#' @param keep `NULL` for all individuals, or those to read: individual
#'   identifiers (the `.fam` file's second column), line numbers, a logical
#'   vector with one value per line, or a data frame whose first two columns
#'   are family and individual identifiers, as a PLINK `--keep` file reads
#'   (`read.table("keep.txt")`). Unknown identifiers are refused; lines of a
#'   data frame that match no individual are left out with a warning.
#' @param pheno `NULL` to take the status from the `.fam` file, or a
#'   phenotype file (a path, or a data frame read from one): family and
#'   individual identifiers, then one or more phenotype columns, with an
#'   optional header line starting `FID IID`. Individuals it does not list
#'   have a missing status. A file that lists none of the individuals, gives
#'   one individual different phenotypes, or has text in the phenotype
#'   column is refused.
#' @param phenoColumn The phenotype column of `pheno` to use: a whole number
#'   (1 for the first phenotype column, PLINK's `--mpheno`) or a column name
#'   of its header (`--pheno-name`).
#' @param threads The number of threads that read and pack the `.bed` file;
#'   `NULL` (the default) takes as many as [mdrSearch()] does. The result
#'   does not depend on it.
#' @return An [mdrData()] object with the `.bim` and `.fam` tables of the SNPs
#'   and individuals read: `bim` with columns `chr`, `id`, `posg`, `pos`, `a1`
#'   (the counted allele) and `a2`; `fam` with `fam`, `id`, `pat`, `mat`,
#'   `sex` and `pheno`. Individuals are named by their identifiers (joined to
#'   the family identifier as `family_individual` when identifiers repeat).
#' @seealso [mdrData()], [mdrSearch()].
#' @examples
#' # The example data as the PLINK fileset the package ships.
#' study <- system.file("extdata", "study.bed", package = "Varnok")
#' x <- readPlink(study)
#' x
#' identical(unname(as.matrix(x)), unname(varnokExample$geno))
#' mdrSearch(x, order = 2, top = 3)
#' readPlink(study, snps = c("rs5", "rs12"), keep = 1:100)
#' # A phenotype file, with some phenotypes missing (-9).
#' readPlink(study, pheno = system.file("extdata", "trait.txt", package = "Varnok"))
#' @export
readPlink <- function(prefix, snps = NULL, chr = NULL, from = NULL, to = NULL, keep = NULL,
                      pheno = NULL, phenoColumn = 1, threads = NULL) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix)) {
    stopArg("'prefix' must be a single file path")
  }
  prefix <- sub("\\.bed$", "", prefix)
  files <- paste0(prefix, c(".bed", ".bim", ".fam"))
  absent <- files[!file.exists(files)]
  if (length(absent)) {
    stopArg("'prefix' names no complete PLINK fileset: missing ", paste(absent, collapse = ", "))
  }
  for (f in files) checkPlainFile(f)
  bim <- readBim(files[2])
  fam <- readFam(files[3])
  columns <- plinkSnps(bim, snps, chr, from, to)
  rows <- plinkKeep(fam, keep, files[3])
  code <- if (is.null(pheno)) famPhenotype(fam$pheno, files[3]) else phenoFile(pheno, phenoColumn, fam, files[3])
  ids <- individualIds(fam)
  status <- statusFromCode(code)[rows]
  source <- list(path = normalizePath(files[1]), individuals = nrow(fam), snps = nrow(bim),
                 snp = columns, row = rows)
  checkBedTail(source, fam, files)
  packed <- readBedSnps(source, status, threads = scanThreads(threads))
  bim <- bim[columns, , drop = FALSE]
  fam <- fam[rows, , drop = FALSE]
  rownames(bim) <- rownames(fam) <- NULL
  newData(packed, status, bim$id, ids[rows], bim, fam, source)
}

# Directories and empty files are named as such, before anything is read.
checkPlainFile <- function(file) {
  if (dir.exists(file)) stopArg("'", file, "' is a directory, not a PLINK file")
  if (isTRUE(file.size(file) == 0) && !grepl("\\.bed$", file)) stopArg("'", file, "' is empty")
}

# A whitespace-separated PLINK table with a fixed number of fields per line;
# a malformed line is reported with the file's name.
readPlinkTable <- function(file, what) {
  tryCatch(
    scan(file, what, quiet = TRUE, multi.line = FALSE, quote = "", comment.char = "",
         na.strings = character(), strip.white = TRUE),
    error = function(e) {
      stopArg("'", file, "' is not a PLINK ", sub(".*\\.", ".", file), " file: ",
              sub("^.*: *", "", conditionMessage(e)), " (", length(what), " fields per line expected)")
    })
}

readBim <- function(file) {
  bim <- readPlinkTable(file, list(chr = "", id = "", posg = 0, pos = 0, a1 = "", a2 = ""))
  bim <- as.data.frame(bim, stringsAsFactors = FALSE)
  if (all(abs(bim$pos) < .Machine$integer.max)) bim$pos <- as.integer(bim$pos)
  unnamed <- which(bim$id == ".")
  if (length(unnamed)) {
    stopArg("'", file, "' has SNPs without an identifier ('.') at lines ", listSome(unnamed),
            "; name them first, e.g. with plink --set-missing-var-ids @:#")
  }
  twice <- unique(bim$id[duplicated(bim$id)])
  if (length(twice)) {
    stopArg("'", file, "' has duplicated SNP identifiers: ", listSome(twice),
            "; results are reported by SNP name, so each must be unique")
  }
  bim
}

readFam <- function(file) {
  fam <- readPlinkTable(file, list(fam = "", id = "", pat = "", mat = "", sex = 0L, pheno = ""))
  as.data.frame(fam, stringsAsFactors = FALSE)
}

# Line numbers of the .bim file to read: the SNPs asked for, in file order.
plinkSnps <- function(bim, snps, chr, from, to) {
  chosen <- rep(TRUE, nrow(bim))
  if (!is.null(snps)) chosen <- seq_len(nrow(bim)) %in% subsetIndex(snps, bim$id, nrow(bim), "SNPs")
  if (!is.null(chr)) chosen <- chosen & bim$chr %in% as.character(chr)
  if (!is.null(from)) chosen <- chosen & bim$pos >= checkPosition(from, "from")
  if (!is.null(to)) chosen <- chosen & bim$pos <= checkPosition(to, "to")
  if (!any(chosen)) stopArg("no SNP of the fileset is in the chosen 'snps', 'chr', 'from' and 'to'")
  which(chosen)
}

checkPosition <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) stopArg("'", arg, "' must be one base-pair position")
  x
}

# The fewest SNPs at which the last individuals of a .fam file, homozygous
# for A1 at every one of them, are taken for the zero padding of a .bed file
# written for fewer individuals: so many calls of 00 in a row are not met in
# real genotypes.
kPaddingSnps <- 32L

# PLINK fills each SNP's last byte after the last individual with zero
# bits, which read as two copies of A1. Trailing individuals of the .fam
# file that read so at every SNP are that padding: the .bed file was written
# for fewer individuals in as many bytes per SNP (refused where enough SNPs
# show it, else warned). Padding that is not zero is the calls of
# individuals the .fam file lacks (warned: other writers may not clear it).
checkBedTail <- function(source, fam, files) {
  n <- nrow(fam)
  if (n == 0L) return(invisible())
  tail <- .Call("mdrReadBedTail", source$path, source$individuals, source$snps, source$snp, PACKAGE = "Varnok")
  snps <- length(source$snp)
  used <- n - 4L * ((n - 1L) %/% 4L)
  if (tail$paddedSnps > 0) {
    warning("'", files[1], "' has calls after the last of the ", n, " individuals of '", files[3], "' at ",
            tail$paddedSnps, " of the ", snps, " SNPs read, where PLINK writes zero bits: '", files[3],
            "' may lack individuals at its end", call. = FALSE)
  }
  # The first call of the last byte is never padding: a .bed file written
  # for fewer individuals would have fewer bytes per SNP.
  blank <- 0L
  while (blank < used - 1L && !tail$called[used - blank]) blank <- blank + 1L
  if (blank == 0L) return(invisible())
  last <- fam$id[(n - blank + 1L):n]
  what <- paste0("the last ", if (blank > 1L) paste0(blank, " individuals") else "individual", " of '", files[3],
                 "' (", listSome(last), ") ", if (blank > 1L) "have" else "has",
                 " two copies of A1 at every one of the ", snps, " SNPs read, as the padding of a .bed file ",
                 "written for ", n - blank, " individuals")
  if (snps >= kPaddingSnps) {
    stopArg(what, " does: '", files[3], "' has more individuals than '", files[1], "' was written for; ",
            "give the fileset's own .fam file")
  }
  warning(what, " would: check that '", files[3], "' is the fileset's own .fam file", call. = FALSE)
}

# Line numbers of the .fam file to read, in file order.
plinkKeep <- function(fam, keep, famFile) {
  if (is.null(keep)) return(seq_len(nrow(fam)))
  if (is.data.frame(keep) || is.matrix(keep)) {
    if (ncol(keep) < 2L) stopArg("'keep' as a table needs family and individual identifiers")
    wanted <- paste(keep[, 1], keep[, 2])
    found <- wanted %in% paste(fam$fam, fam$id)
    if (any(found) && !all(found)) {
      warning("'keep' lists ", sum(!found), if (sum(!found) == 1L) " individual" else " individuals",
              " (family and individual identifiers) that '", famFile, "' does not: ",
              listSome(unique(wanted[!found])), "; they are left out", call. = FALSE)
    }
    rows <- which(paste(fam$fam, fam$id) %in% wanted)
  } else {
    rows <- sort(unique(subsetIndex(keep, fam$id, nrow(fam), "individuals")))
  }
  if (!length(rows)) stopArg("'keep' names no individual of the fileset")
  rows
}

# PLINK's case-control codes: 1 control, 2 case; 0, -9 and NA are missing.
# Any other number makes the phenotype quantitative, which gives no status;
# text is refused.
phenotypeCode <- function(values, where) {
  code <- suppressWarnings(as.numeric(as.character(values)))
  text <- is.na(code) & !is.na(values) & !toupper(trimws(values)) %in% c("NA", "NAN", "")
  if (any(text)) {
    stopArg(where, " has text where a phenotype must be a number: ", listSome(unique(values[text]), 3L),
            "; give a column of case-control codes (1 control, 2 case, 0 or -9 missing)")
  }
  missing <- is.na(code) | code %in% c(0, -9)
  other <- !missing & !(code %in% c(1, 2))
  if (any(other)) {
    warning(where, " is not a case-control phenotype (it has values such as ",
            listSome(unique(values[other]), 3L), "); quantitative traits give no status, ",
            "so every status is missing; give a case-control phenotype with readPlink(pheno = )",
            call. = FALSE)
    return(rep(NA_real_, length(code)))
  }
  replace(code, missing, NA)
}

famPhenotype <- function(values, file) {
  if (length(values) && all(values %in% c("0", "-9", "NA"))) {
    message("'", file, "' has no case-control phenotype (every value is 0 or -9); ",
            "give one with readPlink(pheno = )")
  }
  phenotypeCode(values, paste0("the phenotype of '", file, "'"))
}

# A PLINK phenotype file: FID, IID, then phenotypes; a header line starting
# "FID IID" names them.
phenoFile <- function(pheno, column, fam, famFile) {
  where <- "'pheno'"
  if (is.character(pheno) && length(pheno) == 1L) {
    where <- paste0("'", pheno, "'")
    if (!file.exists(pheno) || dir.exists(pheno)) stopArg("'pheno' names no file: ", pheno)
    lines <- utils::read.table(pheno, header = FALSE, colClasses = "character", comment.char = "",
                               quote = "", fill = TRUE)
    if (nrow(lines) && toupper(lines[1, 1]) == "FID" && toupper(lines[1, 2]) == "IID") {
      names(lines) <- as.character(lines[1, ])
      lines <- lines[-1, , drop = FALSE]
    } else {
      names(lines)[1:2] <- c("FID", "IID")
    }
    pheno <- lines
  } else if (!is.data.frame(pheno)) {
    stopArg("'pheno' must be a file path or a data frame of FID, IID and phenotypes")
  }
  if (ncol(pheno) < 3L) stopArg(where, " needs family and individual identifiers and a phenotype column")
  values <- if (is.character(column)) {
    if (!column %in% names(pheno)[-(1:2)]) stopArg(where, " has no phenotype column '", column, "'")
    pheno[[column]]
  } else {
    if (!is.numeric(column) || length(column) != 1L || is.na(column) || column < 1 || column > ncol(pheno) - 2L ||
        column != round(column)) {
      stopArg("'phenoColumn' must name one of the ", ncol(pheno) - 2L, " phenotype columns of ", where,
              ", by a whole number or a name, not ", listSome(as.character(column)))
    }
    pheno[[column + 2L]]
  }
  code <- phenotypeCode(values, where)
  key <- paste(pheno[[1]], pheno[[2]])
  conflicting <- unique(key[duplicated(key)])
  conflicting <- conflicting[vapply(conflicting, function(k) length(unique(code[key == k])) > 1L, NA)]
  if (length(conflicting)) {
    stopArg(where, " gives different phenotypes to the same individual (family and individual identifiers): ",
            listSome(conflicting))
  }
  at <- match(paste(fam$fam, fam$id), key)
  if (nrow(pheno) && all(is.na(at))) {
    stopArg(where, " lists none of the individuals of '", famFile, "' (by family and individual identifiers, ",
            "such as ", listSome(utils::head(key, 3L)), ")")
  }
  code[at]
}

statusFromCode <- function(code) ifelse(code == 2, 1, ifelse(code == 1, 0, NA_real_))

# Individual identifiers are unique only within a family in PLINK; fall back
# to family and individual together when they repeat across families.
individualIds <- function(fam) {
  ids <- as.character(fam$id)
  if (anyDuplicated(ids)) ids <- paste(fam$fam, ids, sep = "_")
  ids
}
