#' Read the genotypes of a bigsnpr object
#'
#' Reads the genotypes of a `bigSNP` object of the package bigsnpr (as
#' `bigsnpr::snp_attach()` or `bigsnpr::snp_readBed()` give one) into an
#' [mdrData()] object, as [readPlink()] reads a PLINK fileset and with the
#' same options. The bytes of the object's `FBM.code256` matrix are read
#' from its backing file (`.bk`) SNP by SNP, on the call's threads, and
#' packed as they are read (only the individuals asked for), so no dense
#' matrix of the genotypes is made.
#'
#' Each genotype is the value the matrix's `code256` gives its byte, the
#' number of copies of the `map` table's `allele1` (as bigsnpr reads it from
#' a `.bed` file, PLINK's A1): so the object equals [readPlink()]'s of the
#' `.bed` file it was made from. Bytes that `code256` gives no genotype
#' (`NA`) are missing calls; a matrix holding other values (dosages, as
#' imputation may leave) is refused, naming the first SNP that has one:
#' round them first (e.g. with `bigsnpr::snp_fastImputeSimple()` on the
#' calls, or a `code256` of whole numbers).
#'
#' The phenotype comes from the `affection` column of the object's `fam`
#' table or from `pheno`, read as [readPlink()] reads a `.fam` phenotype
#' (case-control codes give the status, any other number a quantitative
#' trait).
#'
#' @param x A `bigSNP` object, or the path of its `.rds` file (as
#'   `bigsnpr::snp_attach()` takes).
#' @param snps `NULL` for all SNPs, or the SNPs to read: `marker.ID`s of the
#'   `map` table, row numbers of it, or a logical vector with one value per
#'   row.
#' @param keep `NULL` for all individuals, or those to read: `sample.ID`s,
#'   row numbers of the `fam` table, a logical vector with one value per row,
#'   or a data frame of family and individual identifiers.
#' @param threads The number of threads that read and pack the genotypes; `NULL`
#'   (the default) takes as many as [mdrSearch()] does. The result does not
#'   depend on it.
#' @inheritParams readPlink
#' @return An [mdrData()] object with the `bim` table (`chr`, `id`, `posg`,
#'   `pos`, `a1` the `allele1`, `a2` the `allele2`) and the `fam` table
#'   (`fam`, `id`, `pat`, `mat`, `sex`, `pheno`) of the SNPs and individuals
#'   read.
#' @seealso [readPlink()], [mdrData()].
#' @examples
#' if (requireNamespace("bigsnpr", quietly = TRUE)) {
#'   bed <- system.file("extdata", "study.bed", package = "Varnok")
#'   rds <- bigsnpr::snp_readBed(bed, backingfile = tempfile())
#'   x <- readBigSnp(rds, snps = c("rs5", "rs12"))
#'   identical(x$packed, readPlink(bed, snps = c("rs5", "rs12"))$packed)
#' }
#' @export
readBigSnp <- function(x, snps = NULL, chr = NULL, from = NULL, to = NULL, keep = NULL,
                       pheno = NULL, phenoColumn = 1, threads = NULL) {
  if (!requireNamespace("bigsnpr", quietly = TRUE)) {
    stopArg("readBigSnp() reads bigSNP objects through the package bigsnpr: install.packages(\"bigsnpr\")")
  }
  where <- "'x'"
  if (is.character(x) && length(x) == 1L && !is.na(x)) {
    where <- paste0("'", x, "'")
    if (!file.exists(x) || dir.exists(x)) stopArg("'x' names no file: ", x)
    x <- tryCatch(bigsnpr::snp_attach(x), error = function(e) {
      stopArg(where, " is not the .rds file of a bigSNP object: ", conditionMessage(e))
    })
  }
  if (!inherits(x, "bigSNP")) {
    stopArg("'x' must be a bigSNP object (from bigsnpr::snp_attach() or bigsnpr::snp_readBed()) or the path ",
            "of its .rds file")
  }
  tables <- bigSnpTables(x, where)
  columns <- plinkSnps(tables$bim, snps, chr, from, to)
  chosen <- individualSelection(tables$fam, keep, pheno, phenoColumn, where)
  genotypes <- x$genotypes
  path <- genotypes$backingfile
  individuals <- as.double(genotypes$nrow)
  if (!file.exists(path) || file.size(path) < individuals * genotypes$ncol) {
    stopArg(where, " has a genotype matrix whose backing file '", path, "' is missing or too short")
  }
  packed <- .Call("mdrReadByteMatrix", normalizePath(path), individuals, as.double(genotypes$ncol), columns,
                  chosen$rows, as.double(genotypes$code256), chosen$status, scanThreads(threads), PACKAGE = "Varnok")
  if (!is.list(packed)) {
    stopArg(where, " has genotypes that are not whole numbers (dosages) at SNP ", tables$bim$id[columns[packed]],
            "; round them to 0, 1 and 2 first")
  }
  selectedData(packed, tables$bim, columns, tables$fam, chosen)
}

# The bigSNP object's map and fam tables as .bim and .fam tables, checked
# against its genotype matrix.
bigSnpTables <- function(x, where) {
  genotypes <- x$genotypes
  if (!inherits(genotypes, "FBM.code256")) stopArg(where, " has no FBM.code256 matrix of genotypes")
  map <- x$map
  fam <- x$fam
  mapColumns <- c("chromosome", "marker.ID", "genetic.dist", "physical.pos", "allele1", "allele2")
  famColumns <- c("family.ID", "sample.ID", "paternal.ID", "maternal.ID", "sex", "affection")
  if (!is.data.frame(map) || !all(mapColumns %in% names(map))) {
    stopArg(where, " has no map table with the columns ", paste(mapColumns, collapse = ", "))
  }
  if (!is.data.frame(fam) || !all(famColumns %in% names(fam))) {
    stopArg(where, " has no fam table with the columns ", paste(famColumns, collapse = ", "))
  }
  if (nrow(genotypes) != nrow(fam) || ncol(genotypes) != nrow(map)) {
    stopArg(where, " has a genotype matrix of ", nrow(genotypes), " x ", ncol(genotypes), " for ", nrow(fam),
            " individuals and ", nrow(map), " SNPs")
  }
  bim <- data.frame(chr = as.character(map$chromosome), id = as.character(map$marker.ID),
                    posg = as.double(map$genetic.dist), pos = map$physical.pos, a1 = as.character(map$allele1),
                    a2 = as.character(map$allele2), stringsAsFactors = FALSE)
  if (is.double(bim$pos) && all(abs(bim$pos) < .Machine$integer.max)) bim$pos <- as.integer(bim$pos)
  twice <- unique(bim$id[duplicated(bim$id)])
  if (length(twice)) {
    stopArg(where, " has duplicated SNP identifiers: ", listSome(twice),
            "; results are reported by SNP name, so each must be unique")
  }
  text <- function(v) ifelse(is.na(v), "-9", as.character(v))
  fam <- data.frame(fam = as.character(fam$family.ID), id = as.character(fam$sample.ID),
                    pat = as.character(fam$paternal.ID), mat = as.character(fam$maternal.ID),
                    sex = as.integer(fam$sex), pheno = text(fam$affection), stringsAsFactors = FALSE)
  list(bim = bim, fam = fam)
}
