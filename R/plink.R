#' Read a PLINK binary fileset
#'
#' Reads the genotypes and the case-control status of a PLINK binary fileset
#' (`.bed`, `.bim` and `.fam`) into the form that [mdrSearch()] and
#' [mdrModel()] take. The files are read by the \pkg{genio} package, which
#' must be installed.
#'
#' Each genotype is the number of copies of the first allele of the `.bim`
#' line (column 5, PLINK's A1): 2 for an individual homozygous for it, 1 for a
#' heterozygote, 0 for the other homozygote and `NA` for a missing call. This
#' is the coding of PLINK's own `--recode A` when the allele order is kept
#' (`--keep-allele-order`; without it PLINK 1.9 counts the minor allele).
#'
#' The status comes from the phenotype column of the `.fam` file: 1 (control)
#' becomes 0, 2 (case) becomes 1, and every other value (0, -9, a quantitative
#' trait) becomes `NA`. Individuals with a missing status are kept; drop them
#' before a search, e.g. with `keep <- !is.na(x$status)`.
#'
#' @param prefix Path of the fileset without extension (`"study"` for
#'   `study.bed`, `study.bim` and `study.fam`); a path ending in `.bed` is
#'   accepted too.
#' @return A list with
#'   \item{geno}{an integer matrix with one row per individual and one column
#'     per SNP, holding the counts of the `.bim` file's first allele (0, 1, 2
#'     or `NA`); column names are the SNP identifiers of the `.bim` file, row
#'     names the individual identifiers of the `.fam` file (joined to the family
#'     identifier as `family_individual` when individual identifiers repeat).}
#'   \item{status}{an integer vector with 0 for a control, 1 for a case and `NA`
#'     for a missing or non-binary phenotype, named like the rows of `geno`.}
#'   \item{bim}{the `.bim` table as a data frame with columns `chr`, `id`,
#'     `posg`, `pos`, `a1` (the counted allele) and `a2`.}
#'   \item{fam}{the `.fam` table as a data frame with columns `fam`, `id`,
#'     `pat`, `mat`, `sex` and `pheno`.}
#' @seealso [mdrSearch()] to search the genotypes for interacting SNPs.
#' @examples
#' if (requireNamespace("genio", quietly = TRUE)) {
#'   # Write the example data as a PLINK fileset and read it back.
#'   prefix <- file.path(tempdir(), "varnokExample")
#'   g <- varnokExample$geno
#'   bim <- data.frame(chr = 1, id = colnames(g), posg = 0,
#'                     pos = seq_len(ncol(g)) * 1000, alt = "A", ref = "G")
#'   fam <- data.frame(fam = rownames(g), id = rownames(g), pat = 0, mat = 0,
#'                     sex = 0, pheno = varnokExample$status + 1)
#'   genio::write_plink(prefix, t(g), bim, fam, verbose = FALSE)
#'
#'   x <- readPlink(prefix)
#'   identical(x$geno, g)
#'   table(x$status)
#' }
#' @export
readPlink <- function(prefix) {
  if (!requireNamespace("genio", quietly = TRUE)) {
    stop("readPlink() needs the package 'genio' to read PLINK files; ",
         "install it with install.packages(\"genio\")", call. = FALSE)
  }
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix)) {
    stop("'prefix' must be a single file path", call. = FALSE)
  }
  prefix <- sub("\\.bed$", "", prefix)
  files <- paste0(prefix, c(".bed", ".bim", ".fam"))
  absent <- files[!file.exists(files)]
  if (length(absent)) {
    stop("'prefix' names no complete PLINK fileset: missing ",
         paste(absent, collapse = ", "), call. = FALSE)
  }

  plink <- genio::read_plink(prefix, verbose = FALSE)
  # genio holds the .bim columns 5 and 6 as "alt" and "ref"; its genotypes
  # count the allele of column 5, the allele PLINK calls A1.
  bim <- as.data.frame(plink$bim, stringsAsFactors = FALSE)
  names(bim)[match(c("alt", "ref"), names(bim))] <- c("a1", "a2")
  fam <- as.data.frame(plink$fam, stringsAsFactors = FALSE)

  geno <- t(plink$X)
  storage.mode(geno) <- "integer"
  ids <- individualIds(fam)
  dimnames(geno) <- list(ids, bim$id)

  list(geno = geno, status = statusFromPhenotype(fam$pheno, ids), bim = bim, fam = fam)
}

# Individual identifiers are unique only within a family in PLINK; fall back
# to family and individual together when they repeat across families.
individualIds <- function(fam) {
  ids <- as.character(fam$id)
  if (anyDuplicated(ids)) ids <- paste(fam$fam, ids, sep = "_")
  ids
}

# PLINK's case-control phenotype: 1 control, 2 case; anything else, including
# its missing codes 0 and -9, is not a known status.
statusFromPhenotype <- function(pheno, ids) {
  code <- suppressWarnings(as.numeric(as.character(pheno)))
  status <- rep(NA_integer_, length(code))
  status[code %in% 1] <- 0L
  status[code %in% 2] <- 1L
  names(status) <- ids
  status
}
