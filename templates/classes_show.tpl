{{define "title"}}Class {{.Class.Name}}{{end}}
{{define "content"}}
<div class="section-head">
  <h1>Class {{.Class.Name}}</h1>
  <a class="button" href="/classes/{{.Class.ID}}/update">Edit</a>
</div>
<dl class="record">
  <dt>Coordinator</dt>
  <dd>{{with .Class.Coordinator}}{{if .ID}}<a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a>{{else}}<span class="muted">none</span>{{end}}{{end}}</dd>
  <dt>Minuter</dt>
  <dd>{{with .Class.Minuter}}{{if .ID}}<a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a>{{else}}<span class="muted">none</span>{{end}}{{end}}</dd>
</dl>
<h2>Teachers</h2>
{{if .Teachers}}
<table>
  <thead><tr><th scope="col">Teacher</th><th scope="col">Subjects</th></tr></thead>
  <tbody>
  {{range .Teachers}}
    <tr>
      <th scope="row"><a href="/teachers/{{.ID}}">{{.Surname}} {{.Name}}</a></th>
      <td>{{range $i, $s := .Subjects}}{{if $i}}, {{end}}{{$s.Name}}{{end}}</td>
    </tr>
  {{end}}
  </tbody>
</table>
{{else}}
<p class="muted">No teacher teaches in this class.</p>
{{end}}
<p><a href="/classes">All classes</a></p>
{{end}}
