#' Write genotypes as a PLINK binary fileset
#'
#' Writes an [mdrData()] object, or a subset of one (`x[keep, snps]`), as a
#' PLINK 1 binary fileset (`.bed`, `.bim` and `.fam`) that PLINK and other
#' tools read, and that [readPlink()] reads back as the same object. The
#' `.bed` file is written straight from the packed genotypes, without a
#' dense genotype matrix.
#'
#' Each genotype is written as the count of the `.bim` file's first allele
#' (A1), so that A1 is the allele the object counts: for data read by
#' [readPlink()] the `.bim` table's own, for genotypes given as text the
#' counted allele of `x$alleles` (PLINK's missing allele `0` where a SNP has
#' none), and otherwise `A` (counted) and `B`. SNPs without a `.bim` table
#' are written on chromosome 0 at position 0, individuals without a `.fam`
#' table with their names as family and individual identifiers.
#'
#' The phenotype column is the status in PLINK's codes: 2 for a case, 1 for
#' a control and -9 for a missing status; or, for an object of a
#' quantitative trait, the trait (-9 missing). Where the status or trait is
#' the one the object's `.fam` table gives, the table's own text is kept.
#'
#' @param x An `"mdrData"` object.
#' @param prefix Path of the fileset without extension (`"study"` writes
#'   `study.bed`, `study.bim` and `study.fam`); a path ending in `.bed` is
#'   accepted too. Existing files are replaced, except the `.bed` file the
#'   object was read from.
#' @return The paths of the three files, invisibly.
#' @seealso [readPlink()], [mdrData()].
#' @examples
#' x <- readPlink(system.file("extdata", "study.bed", package = "Varnok"))
#' prefix <- file.path(tempdir(), "pair")
#' writePlink(x[1:300, c("rs5", "rs12")], prefix)
#' y <- readPlink(prefix)
#' identical(as.matrix(y), as.matrix(x[1:300, c("rs5", "rs12")]))
#' @export
writePlink <- function(x, prefix) {
  if (!inherits(x, "mdrData")) {
    stopArg("'x' must be an \"mdrData\" object; make one with mdrData(geno, status)")
  }
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix) || !nzchar(prefix)) {
    stopArg("'prefix' must be a single file path")
  }
  prefix <- sub("\\.bed$", "", prefix)
  files <- paste0(prefix, c(".bed", ".bim", ".fam"))
  folder <- dirname(prefix)
  if (!dir.exists(folder)) stopArg("'prefix' lies in no existing folder: ", folder)
  if (!is.null(x$source) && file.exists(files[1]) &&
      normalizePath(files[1]) == normalizePath(x$source$path, mustWork = FALSE)) {
    stopArg("'prefix' would overwrite '", files[1], "', the file the genotypes were read from")
  }
  .Call("mdrWriteBed", dataPacked(x), path.expand(files[1]), PACKAGE = "Varnok")
  writePlinkTable(bimTable(x), files[2])
  writePlinkTable(famTable(x), files[3])
  invisible(files)
}

# The .bim lines of the object's SNPs; A1 is the counted allele.
bimTable <- function(x) {
  p <- length(x$snps)
  bim <- x$bim
  if (is.null(bim)) bim <- data.frame(chr = rep("0", p), id = x$snps, posg = 0, pos = 0L, stringsAsFactors = FALSE)
  alleles <- x$alleles
  if (is.null(alleles)) alleles <- data.frame(counted = rep("A", p), other = "B", stringsAsFactors = FALSE)
  bim$a1 <- ifelse(is.na(alleles$counted), "0", alleles$counted)
  bim$a2 <- ifelse(is.na(alleles$other), "0", alleles$other)
  bim[c("chr", "id", "posg", "pos", "a1", "a2")]
}

# The .fam lines of the object's individuals, the status as PLINK's
# phenotype codes; a code that gives the same status is kept as written.
famTable <- function(x) {
  status <- unname(x$status)
  trait <- unname(x$trait)
  code <- phenotypeText(status, trait)
  fam <- x$fam
  if (is.null(fam)) {
    ids <- if (is.null(x$ids)) paste0("ind", seq_along(status)) else x$ids
    return(data.frame(fam = ids, id = ids, pat = "0", mat = "0", sex = 0L, pheno = code,
                      stringsAsFactors = FALSE))
  }
  number <- phenotypeNumbers(fam$pheno, "")
  asRead <- if (is.null(trait)) statusFromCode(number) else replace(number, number %in% -9, NA)
  wanted <- if (is.null(trait)) status else trait
  same <- (is.na(asRead) & is.na(wanted)) | (!is.na(asRead) & !is.na(wanted) & asRead == wanted)
  fam$pheno <- ifelse(same, fam$pheno, code)
  fam
}

# Whitespace-separated, no quotes, numbers in full (no 1e+05).
writePlinkTable <- function(table, file) {
  table[] <- lapply(table, function(col) {
    if (is.double(col)) format(col, scientific = FALSE, trim = TRUE, digits = 15) else as.character(col)
  })
  utils::write.table(table, file, quote = FALSE, sep = "\t", row.names = FALSE, col.names = FALSE)
}
