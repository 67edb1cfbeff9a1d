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
#' The phenotype comes from the phenotype column of the `.fam` file, or from
#' a phenotype file given as `pheno` (PLINK's `--pheno`). As in PLINK, a
#' column whose every value is 1, 2, 0, -9 or `NA` is case-control: it gives
#' the status, 1 (control) becoming 0, 2 (case) 1, and 0, -9 and `NA`
#' missing. A column with any other number is a quantitative trait, kept as
#' `x$trait` (every status missing), in which -9 and `NA` are missing and 0
#' is a value; a message says so. [mdrSearch()], [mdrModel()], [mdrCV()]
#' and [mdrPermutationTest()] take the object's trait as `trait` when given
#' neither `status` nor `trait`, as they take its status otherwise. A trait
#' with the values 1 and 2 only reads as case-control: give it as
#' `mdrData(x, trait = )` instead. Individuals without a status (or trait)
#' are kept; the analyses leave them out.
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
#'   optional header line starting `FID IID` (or PLINK 2's `#FID IID`, so a
#'   `.psam` file serves). Individuals it does not list
#'   have a missing status. A file that lists none of the individuals, gives
#'   one individual different phenotypes, or has text in the phenotype
#'   column is refused.
#' @param phenoColumn The phenotype column of `pheno` to use: a whole number
#'   (1 for the first phenotype column, PLINK's `--mpheno`) or a column name
#'   of its header (`--pheno-name`).
#' @param threads The number of threads that read and pack the `.bed` file;
#'   `NULL` (the default) takes as many as [mdrSearch()] does. The result
#'   does not depend on it.
#' @param genotypes `TRUE` (the default) to read the genotypes; `FALSE` to
#'   read only the `.bim` and `.fam` tables (and `pheno`) and leave the
#'   genotypes in the `.bed` file, for a search on workers that share it
#'   (option `Varnok.sharedFiles`; see [Varnok]): the calling session then
#'   never holds the genotypes, each worker reads its blocks of SNPs. Every
#'   other use of the object (other analyses, `as.matrix()`, a search in one
#'   process) reads the genotypes it needs when it needs them.
#' @return An [mdrData()] object with the `.bim` and `.fam` tables of the SNPs
#'   and individuals read: `bim` with columns `chr`, `id`, `posg`, `pos`, `a1`
#'   (the counted allele) and `a2`; `fam` with `fam`, `id`, `pat`, `mat`,
#'   `sex` and `pheno`; and `trait` where the phenotype is quantitative. Individuals are named by their identifiers (joined to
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
                      pheno = NULL, phenoColumn = 1, threads = NULL, genotypes = TRUE) {
  files <- filesetFiles(prefix, c(".bed", ".bim", ".fam"), "PLINK")
  bim <- readBim(files[2])
  fam <- readFam(files[3])
  columns <- plinkSnps(bim, snps, chr, from, to)
  chosen <- individualSelection(fam, keep, pheno, phenoColumn, files[3])
  source <- list(path = normalizePath(files[1]), individuals = nrow(fam), snps = nrow(bim),
                 snp = columns, row = chosen$rows)
  checkBedTail(source, fam, files)
  if (!isTRUE(genotypes) && !isFALSE(genotypes)) stopArg("'genotypes' must be TRUE or FALSE")
  packed <- if (genotypes) readBedSnps(source, chosen$status, threads = scanThreads(threads))
  selectedData(packed, bim, columns, fam, chosen, source)
}

# A PLINK table of six fields per line (tableColumns()); a malformed line
# is reported with the file's name and the line.
readPlinkTable <- function(file, types) {
  tableColumns(file, types, refuse = function(fault) {
    stopArg("'", file, "' is not a PLINK ", sub(".*\\.", ".", file), " file: ", fault,
            if (!is.na(countFaultLine(fault))) paste0(" (", length(types), " fields per line expected)"))
  })
}

readBim <- function(file) {
  bim <- readPlinkTable(file, c(chr = "text", id = "text", posg = "real", pos = "real", a1 = "text", a2 = "text"))
  unplaced <- which(is.na(bim$pos))
  if (length(unplaced)) {
    stopArg("'", file, "' has SNPs without a base-pair position at lines ", listSome(unplaced),
            "; PLINK refuses them too")
  }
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
  readPlinkTable(file, c(fam = "text", id = "text", pat = "text", mat = "text", sex = "integer", pheno = "text"))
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

# A phenotype column as PLINK reads it: case-control when every value is a
# case-control code (1 control, 2 case; 0, -9 and NA missing), giving the
# status; any other number makes it a quantitative trait, in which -9 and NA
# are missing and 0 is a value. Text is refused. Returns the status (NA
# throughout for a trait) and the trait (NULL for case-control).
phenotypeOf <- function(values, where) {
  # A column of PLINK's own case-control codes, the usual .fam file, is coded
  # in one pass: at biobank size every extra vector is another collection.
  code <- match(values, c("1", "2", "0", "-9", "NA"))
  if (length(code) && !anyNA(code)) return(list(status = c(0, 1, NA, NA, NA)[code], trait = NULL))
  number <- phenotypeNumbers(values, where)
  missing <- is.na(number) | number == -9
  coded <- number %in% c(0, 1, 2)
  if (all(missing | coded)) return(list(status = statusFromCode(number), trait = NULL))
  infinite <- is.infinite(number)
  if (any(infinite)) stopArg(where, " has infinite phenotypes: ", listSome(unique(values[infinite]), 3L))
  other <- !missing & !coded
  message(where, " is read as a quantitative trait (it has values such as ", listSome(unique(values[other]), 3L),
          "; -9 and NA are missing): the search functions take it when given neither 'status' nor 'trait'")
  list(status = rep(NA_real_, length(number)), trait = replace(number, missing, NA))
}

# The numbers of a phenotype column (NA, NaN and empty values missing); text
# is refused.
phenotypeNumbers <- function(values, where) {
  number <- suppressWarnings(as.numeric(as.character(values)))
  # Only the values that read as no number need their text looked at.
  unread <- which(is.na(number) & !is.na(values))
  text <- unread[!toupper(trimws(values[unread])) %in% c("NA", "NAN", "")]
  if (length(text)) {
    stopArg(where, " has text where a phenotype must be a number: ", listSome(unique(values[text]), 3L),
            "; give a column of case-control codes (1 control, 2 case, 0 or -9 missing) or of trait values")
  }
  replace(number, is.nan(number), NA)
}

famPhenotype <- function(values, file) {
  if (length(values) && all(values %in% c("0", "-9", "NA"))) {
    message("'", file, "' has no case-control phenotype (every value is 0 or -9); ",
            "give one with readPlink(pheno = )")
  }
  phenotypeOf(values, paste0("the phenotype of '", file, "'"))
}

# A PLINK phenotype file: FID, IID, then phenotypes; a header line starting
# "FID IID" (or PLINK 2's "#FID IID", as in a .psam) names them. The phenotype (phenotypeOf()) of each line of `fam`.
phenoFile <- function(pheno, column, fam, famFile) {
  where <- "'pheno'"
  if (is.character(pheno) && length(pheno) == 1L) {
    where <- paste0("'", pheno, "'")
    if (!file.exists(pheno) || dir.exists(pheno)) stopArg("'pheno' names no file: ", pheno)
    lines <- utils::read.table(pheno, header = FALSE, colClasses = "character", comment.char = "",
                               quote = "", fill = TRUE)
    if (nrow(lines) && toupper(lines[1, 1]) %in% c("FID", "#FID") && toupper(lines[1, 2]) == "IID") {
      names(lines) <- sub("^#", "", as.character(lines[1, ]))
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
  number <- phenotypeNumbers(values, where)
  key <- paste(pheno[[1]], pheno[[2]])
  conflicting <- unique(key[duplicated(key)])
  same <- replace(number, number %in% -9, NA)
  conflicting <- conflicting[vapply(conflicting, function(k) length(unique(same[key == k])) > 1L, NA)]
  if (length(conflicting)) {
    stopArg(where, " gives different phenotypes to the same individual (family and individual identifiers): ",
            listSome(conflicting))
  }
  at <- match(paste(fam$fam, fam$id), key)
  if (nrow(pheno) && all(is.na(at))) {
    stopArg(where, " lists none of the individuals of '", famFile, "' (by family and individual identifiers, ",
            "such as ", listSome(utils::head(key, 3L)), ")")
  }
  phenotypeOf(as.character(values)[at], where)
}

# The status of case-control codes: 2 case (1), 1 control (0), else NA.
statusFromCode <- function(code) {
  if (!length(code)) return(logical())
  c(0, 1)[match(code, c(1, 2))]
}

# The phenotype column PLINK reads back as a status (2 case, 1 control, -9
# missing) or, given one, as a trait (-9 missing).
phenotypeText <- function(status, trait = NULL) {
  if (!is.null(trait)) return(ifelse(is.na(trait), "-9", as.character(unname(trait))))
  ifelse(is.na(status), "-9", ifelse(status == 1, "2", "1"))
}

# Individual identifiers are unique only within a family in PLINK; fall back
# to family and individual together when they repeat across families.
individualIds <- function(fam) {
  ids <- as.character(fam$id)
  if (anyDuplicated(ids)) ids <- paste(fam$fam, ids, sep = "_")
  ids
}
