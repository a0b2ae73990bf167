{{define "title"}}{{T "Teachers"}}{{end}}
{{define "current-teachers"}} aria-current="page"{{end}}
{{define "bulk-targets"}}<option value="0" data-pinned>{{T "No teacher"}}</option>{{range .}}<option value="{{.ID}}">{{.Surname}} {{.Name}}</option>{{end}}{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{T "Teachers"}}</h1>
  <a class="button" href="/teachers/add">{{T "Add teacher"}}</a>
</div>
{{if .Teachers}}
<div class="list-tools" data-list-tools="teachers-list" hidden>
  <div class="field">
    <label for="teachers-search">{{T "Search teachers"}}</label>
    <input id="teachers-search" type="search" data-search autocomplete="off">
  </div>
  <p class="list-count" role="status" data-count="{{T "{1} of {2} teachers" "{shown}" (len .Teachers)}}"></p>
</div>
<form class="card bulk" id="bulk" method="post" action="/teachers/bulk" data-bulk>
  <h2>{{T "Delete the chosen teachers"}}</h2>
  {{template "bulk-dependents" .Teachers}}
</form>
<table id="teachers-list">
  <thead>
    <tr>
      
      <th scope="col" data-sort>{{T "Surname"}}</th>
      <th scope="col" data-sort>{{T "Name"}}</th>
      <th scope="col" data-sort>{{T "User name"}}</th>
      <th scope="col">{{T "Classes"}}</th>
      <th scope="col">{{T "Subjects"}}</th>
      <th scope="col" class="number" data-sort>{{T "Hours"}}</th>
      <th scope="col" class="actions">{{template "choose-all"}}<span class="visually-hidden">{{T "Actions"}}</span></th>
    </tr>
  </thead>
  <tbody>
  {{range .Teachers}}
    <tr>
      <th scope="row"><a href="/teachers/{{.ID}}">{{.Surname}}</a></th>
      <td>{{.Name}}</td>
      <td>{{.Username}}</td>
      <td>{{range $i, $c := .Classes}}{{if $i}}, {{end}}<a href="/classes/{{$c.ID}}">{{$c.Name}}</a>{{end}}</td>
      <td>{{range $i, $s := .Subjects}}{{if $i}}, {{end}}<a href="/subjects/{{$s.ID}}">{{$s.Name}}</a>{{end}}</td>
      <td class="number" data-sort-value="{{.CurrHours}}">{{template "workload" .}}</td>
      <td class="actions">
        <a href="/teachers/{{.ID}}/update">{{T "Edit"}}</a>
        <button type="button" class="link danger" data-delete="/teachers/{{.ID}}/delete" data-dependents="/teachers/{{.ID}}/dependents" data-confirm="{{T "Delete the teacher {1} {2}?" .Name .Surname}}">{{T "Delete"}}</button>
        {{template "choose-row" .}}
      </td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">{{T "No teachers yet."}}</p>
{{end}}
<form class="card upload" method="post" action="/teachers/import" enctype="multipart/form-data" data-import="teachers">
  <h2>{{T "Import teachers"}}</h2>
  <p class="muted">{{T "A CSV file with NOME and COGNOME columns, one teacher per row."}}</p>
  <label for="teachers_import">{{T "Spreadsheet (.xlsx, .ods) or CSV file"}}</label>
  <input id="teachers_import" name="teachers_import" type="file" accept=".csv,.xlsx,.ods,text/csv,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet,application/vnd.oasis.opendocument.spreadsheet" required>
  <button type="submit">{{T "Import"}}</button>
  <p class="export"><a href="/teachers.csv" download>{{T "Download the list as a CSV file"}}</a></p>
</form>
<script type="module" src="/js/import.js"></script>
<script type="module" src="/js/bulk.js"></script>
{{end}}
